#pragma once

// Per-point result files: on request, the whole public result of every new
// point the solver asks the objective at, as a JSON document in a file of
// its own, "user_output_iteration_" + a count of four or more digits +
// ".json" (0000, 0001, ...).
//
// The directory is trusted configuration of the host, like every other
// field of its input: it is created with all missing parents, and files of
// those names in it are replaced without asking. Nothing of the problem's
// data reaches a path.

#include <cstdint>
#include <memory>
#include <string>

#include "optimizers/FactoryInputOptimizer.hpp"
#include "tevo/Logger.hpp"
#include "tevo/UserInput.hpp"

// "user_output_iteration_" + `count` padded with '0' to four digits + ".json".
std::string outputIterationFileName(std::uint32_t count);

// The per-point callable of `callback`, writing the results of `input`
// (copied into the callable): an empty callable when logFullOutput is
// false (path is not looked at). Otherwise the directory path is created
// now, and InputException is raised for an empty path ("A path must be
// provided when callback logging is enabled.") and for a directory that
// cannot be created ("Could not create callback output directory '<path>'.").
//
// Each call of the callable, with the objective value and the stage outputs
// of a point, writes the next file, whole or not at all: the document goes
// into a temporary file in the same directory (named "." + the file's name +
// "." + eight hex digits + ".tmp"), is flushed to the disk (fsync) and
// checked, and only then renamed over a file of the file's name, in the
// folder it was created in even where that folder was moved meanwhile. Where that
// name is a symbolic link, the file at the end of its links is written
// instead (the temporary file beside it) and the link stays; a file that is
// replaced keeps its permission bits (another hard link to it keeps the
// earlier text: the name gets a new file). What is not a regular file is
// never replaced: a FIFO or a character device at the name or at the end
// of its links (a reader the user set up, /dev/null) is written into as it
// is, unless no process reads the FIFO; a folder, a block device or a
// socket is left as it is, which is reported as a file not written. A
// reader never ends or holds up the host: the text goes in without
// blocking, SIGPIPE is held off the writing thread meanwhile (the one a
// write into a FIFO left by its reader raises is taken off the thread; one
// the host sent or had pending stays pending), and a reader that closes
// the FIFO early, takes in nothing for 3 s, or keeps the call waiting for
// it longer than 3 s plus 1 s per MiB written into the file, ends that
// file's writing, reported as a file not written. What is opened must be the file
// examined before (its device and inode), not one put in its place. It never
// throws: a file that cannot be written (the temporary file cannot be
// created, the result does not convert, the disk fills up) is reported once
// on channel 0 of `logger` at level 3, with its path and the reason, and the
// solve goes on; the temporary file is removed, a file of that name from an
// earlier run stays as it was, and the count advances all the same.
// The count is shared by the callable and all its copies: the optimizers of
// one call (later iterations, extra integrations, the final integration)
// hold copies, and each point of the call gets a file of its own, numbered
// in the order the points came. A later conversion starts again at 0000.
FactoryInput::OutputCallback createOutputLogger(const UserInput::CallbackInput& callback,
                                                const UserInput::Input& input,
                                                std::shared_ptr<Logger> logger);
