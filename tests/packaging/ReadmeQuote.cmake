# cmake -DREADME=<README.md> -DSOURCE=<file> -DMARKER=<text> -P ReadmeQuote.cmake
#
# The README quotes a part of a program that a test builds and runs: the
# code block that follows the line MARKER in README must be, line for line,
# the part of SOURCE between the lines "// README: begin" and
# "// README: end", less the indentation of the "// README: begin" line.
# Fails naming the first line that differs.
cmake_minimum_required(VERSION 3.16)

# The text between `begin` and `end` after position `from` in `text`, or a
# failure that names `what`.
function(text_between text from begin end what result)
  string(SUBSTRING "${text}" ${from} -1 rest)
  string(FIND "${rest}" "${begin}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${what}: '${begin}' not found")
  endif()
  string(LENGTH "${begin}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "${end}" stop)
  if(stop EQUAL -1)
    message(FATAL_ERROR "${what}: '${end}' not found after '${begin}'")
  endif()
  string(SUBSTRING "${rest}" 0 ${stop} between)
  set(${result} "${between}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
string(FIND "${readme}" "${MARKER}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: the line '${MARKER}' is missing")
endif()
text_between("${readme}" ${at} "```cpp\n" "\n```" "${README}" quoted)

file(READ "${SOURCE}" source)
string(REGEX MATCH "\n([ ]*)// README: begin\n" begin_line "${source}")
if(NOT begin_line)
  message(FATAL_ERROR "${SOURCE}: the line '// README: begin' is missing")
endif()
set(indent "${CMAKE_MATCH_1}")
text_between("${source}" 0 "// README: begin\n" "\n${indent}// README: end" "${SOURCE}" part)
# Less the indentation: every line that has it loses it (empty lines have
# none).
string(REPLACE "\n${indent}" "\n" part "\n${part}")
string(SUBSTRING "${part}" 1 -1 part)

if(NOT quoted STREQUAL part)
  # The first line that differs, counted from the block's first line. The
  # texts hold semicolons, so they are compared line by line through their
  # positions rather than as CMake lists.
  set(line 1)
  while(TRUE)
    string(FIND "${quoted}" "\n" q_end)
    string(FIND "${part}" "\n" p_end)
    if(q_end EQUAL -1)
      set(q_line "${quoted}")
    else()
      string(SUBSTRING "${quoted}" 0 ${q_end} q_line)
    endif()
    if(p_end EQUAL -1)
      set(p_line "${part}")
    else()
      string(SUBSTRING "${part}" 0 ${p_end} p_line)
    endif()
    if(NOT q_line STREQUAL p_line OR q_end EQUAL -1 OR p_end EQUAL -1)
      break()
    endif()
    math(EXPR q_end "${q_end} + 1")
    math(EXPR p_end "${p_end} + 1")
    string(SUBSTRING "${quoted}" ${q_end} -1 quoted)
    string(SUBSTRING "${part}" ${p_end} -1 part)
    math(EXPR line "${line} + 1")
  endwhile()
  message(FATAL_ERROR "The code block after '${MARKER}' in ${README} differs from ${SOURCE} "
                      "at its line ${line}:\n  README: ${q_line}\n  source: ${p_line}")
endif()
message(STATUS "${README} quotes ${SOURCE} as it is")
