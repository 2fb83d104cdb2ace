# cmake -DLIBRARY=<libtevo.so> -DNM=<nm> -P ExportedSymbols.cmake
#
# Reads the defined dynamic symbols of the library (demangled) and checks
# 1. that every name in every symbol belongs to the public surface, the
#    standard library or the language: an internal class, function or
#    namespace in the list means the boundary leaks;
# 2. that the public surface is there: the entry points, the 29 equality
#    operators of the records, their two checking constructors and the
#    logger classes that a host derives from.
#
# A new public entry point is added to kPublicNames below.
cmake_minimum_required(VERSION 3.25)

set(kPublicNames
  runTevo optimizeFirstForwardWithSecondOrderOutput
  UserInput UserOutput
  Logger StandardLogger OutputChannel StandardOut StandardErr StandardLog
  OutputFormatter Newline)
# The standard library, the language's own words, and the linker's symbols.
set(kOtherNames
  std __gnu_cxx __cxxabiv1
  void bool char wchar_t char8_t char16_t char32_t short int long signed unsigned float double
  __int128 __va_list_tag const volatile operator new delete decltype auto nullptr_t abi cxx11
  typeinfo vtable VTT name for construction guard variable non virtual thunk to covariant
  return transaction clone in true false
  _init _fini _edata _end __bss_start)

execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
set(leaks "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  list(APPEND symbols "${symbol}")
  # Numbers in template arguments ("<1ul>") are not names.
  string(REGEX REPLACE "([^A-Za-z0-9_])[0-9]+[a-z]*" "\\1" words "${symbol}")
  # A name that follows "::" ("vector<...>::reserve", "f()::table") is a
  # member of the name before it, which is checked on its own.
  string(REGEX MATCHALL "(::)?[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*" names "${words}")
  foreach(qualified IN LISTS names)
    if(qualified MATCHES "^::")
      continue()
    endif()
    string(REGEX REPLACE "::.*" "" first "${qualified}")
    if(NOT first IN_LIST kPublicNames AND NOT first IN_LIST kOtherNames)
      list(APPEND leaks "${symbol}    [${qualified}]")
      break()
    endif()
  endforeach()
endforeach()

list(LENGTH symbols symbol_count)
if(leaks)
  list(LENGTH leaks leak_count)
  list(JOIN leaks "\n  " leak_text)
  message(FATAL_ERROR
    "${leak_count} of the ${symbol_count} exported symbols of ${LIBRARY} name internal code:\n  ${leak_text}")
endif()

# 2.
set(operators "")
set(constructors "")
foreach(symbol IN LISTS symbols)
  if(symbol MATCHES "^User(Input|Output)::[A-Za-z]+::operator==\\(")
    list(APPEND operators "${symbol}")
  elseif(symbol MATCHES "^UserInput::ParameterGridInput::ParameterGridInput\\(")
    list(APPEND constructors ParameterGridInput)
  elseif(symbol MATCHES "^UserInput::ConstraintInput::ConstraintInput\\(")
    list(APPEND constructors ConstraintInput)
  endif()
endforeach()
list(REMOVE_DUPLICATES operators)
list(REMOVE_DUPLICATES constructors)
list(LENGTH operators operator_count)
list(LENGTH constructors constructor_count)
if(NOT operator_count EQUAL 29)
  list(JOIN operators "\n  " operator_text)
  message(FATAL_ERROR "Expected the 29 record equality operators exported, found ${operator_count}:\n  ${operator_text}")
endif()
if(NOT constructor_count EQUAL 2)
  message(FATAL_ERROR "Expected both checking constructors exported, found: ${constructors}")
endif()
foreach(entry IN ITEMS
    "runTevo(UserInput::Input const&)"
    "runTevo(UserInput::Input const&, std::shared_ptr<Logger> const&)"
    "optimizeFirstForwardWithSecondOrderOutput(UserInput::Input const&, std::shared_ptr<Logger> const&)")
  if(NOT entry IN_LIST symbols)
    message(FATAL_ERROR "The entry point ${entry} is not exported")
  endif()
endforeach()
foreach(class IN ITEMS Logger StandardLogger OutputChannel OutputFormatter)
  if(NOT "typeinfo for ${class}" IN_LIST symbols OR NOT "vtable for ${class}" IN_LIST symbols)
    message(FATAL_ERROR "The type information of ${class} is not exported")
  endif()
endforeach()
message(STATUS "${symbol_count} exported symbols, all public")
