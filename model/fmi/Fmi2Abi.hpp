#pragma once

// Our own declarations of the FMI 2.0 Model Exchange binary interface: the
// basic types, the status codes and the signatures of the functions a unit's
// shared library exports, written from the FMI 2.0 standard. Only what the
// loader calls is declared. Every function uses the plain C calling
// convention and is exported under its undecorated name ("fmi2GetReal", ...).

#include <cstddef>

namespace fmi2 {

using Component = void*;
using ComponentEnvironment = void*;
using ValueReference = unsigned int;
using Real = double;
using Integer = int;
using Boolean = int;  // fmi2True = 1, fmi2False = 0
using String = const char*;

constexpr Boolean True = 1;
constexpr Boolean False = 0;

// The numeric values are part of the binary interface.
enum Status : int { OK = 0, Warning = 1, Discard = 2, Error = 3, Fatal = 4, Pending = 5 };

enum Type : int { ModelExchange = 0, CoSimulation = 1 };

extern "C" {
using CallbackLogger = void (*)(ComponentEnvironment environment, String instanceName,
                                Status status, String category, String message, ...);
using CallbackAllocateMemory = void* (*)(std::size_t numberOfObjects, std::size_t size);
using CallbackFreeMemory = void (*)(void* object);
using StepFinished = void (*)(ComponentEnvironment environment, Status status);
}

// Layout fixed by the standard; the unit keeps a pointer to it for its whole
// life, so the owner must outlive the instance.
struct CallbackFunctions {
  CallbackLogger logger;
  CallbackAllocateMemory allocateMemory;
  CallbackFreeMemory freeMemory;
  StepFinished stepFinished;
  ComponentEnvironment componentEnvironment;
};

// What fmi2NewDiscreteStates reports of one step of the event iteration;
// layout fixed by the standard.
struct EventInfo {
  Boolean newDiscreteStatesNeeded;
  Boolean terminateSimulation;
  Boolean nominalsOfContinuousStatesChanged;
  Boolean valuesOfContinuousStatesChanged;
  Boolean nextEventTimeDefined;
  Real nextEventTime;
};

extern "C" {
using InstantiateFn = Component (*)(String instanceName, Type fmuType, String guid,
                                    String resourceLocation, const CallbackFunctions* functions,
                                    Boolean visible, Boolean loggingOn);
using FreeInstanceFn = void (*)(Component c);
using SetupExperimentFn = Status (*)(Component c, Boolean toleranceDefined, Real tolerance,
                                     Real startTime, Boolean stopTimeDefined, Real stopTime);
using EnterInitializationModeFn = Status (*)(Component c);
using ExitInitializationModeFn = Status (*)(Component c);
using EnterContinuousTimeModeFn = Status (*)(Component c);
using EnterEventModeFn = Status (*)(Component c);
using NewDiscreteStatesFn = Status (*)(Component c, EventInfo* eventInfo);
using TerminateFn = Status (*)(Component c);
using ResetFn = Status (*)(Component c);
using GetRealFn = Status (*)(Component c, const ValueReference vr[], std::size_t nvr, Real value[]);
using SetRealFn = Status (*)(Component c, const ValueReference vr[], std::size_t nvr,
                             const Real value[]);
using GetDerivativesFn = Status (*)(Component c, Real derivatives[], std::size_t nx);
using SetContinuousStatesFn = Status (*)(Component c, const Real x[], std::size_t nx);
using GetContinuousStatesFn = Status (*)(Component c, Real x[], std::size_t nx);
using SetTimeFn = Status (*)(Component c, Real time);
using CompletedIntegratorStepFn = Status (*)(Component c, Boolean noSetFMUStatePriorToCurrentPoint,
                                             Boolean* enterEventMode, Boolean* terminateSimulation);
// A unit's state, which only the unit reads (fmi2GetFMUstate).
using FMUstate = void*;
using GetFMUstateFn = Status (*)(Component c, FMUstate* state);
using SetFMUstateFn = Status (*)(Component c, FMUstate state);
using FreeFMUstateFn = Status (*)(Component c, FMUstate* state);
using GetDirectionalDerivativeFn = Status (*)(Component c, const ValueReference unknowns[],
                                              std::size_t nUnknown, const ValueReference knowns[],
                                              std::size_t nKnown, const Real knownSeed[],
                                              Real unknownResult[]);
}

}  // namespace fmi2
