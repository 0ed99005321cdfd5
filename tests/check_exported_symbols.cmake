# Checks that a shared library's dynamic symbol table defines exactly the names of a list
# (demangled, one per line, in byte order; lines starting with # are comments), and that no
# undefined symbol names the library's internals.
#   cmake -DNM=<nm> -DLIBRARY=<lib.so> -DEXPECTED=<list> -P check_exported_symbols.cmake
# NM must be the build's own nm (CMAKE_NM), so that a cross build reads its library correctly.
cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY EXPECTED)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exported_symbols: -D${var}=... is missing")
  endif()
endforeach()

# Runs nm -D -C with the extra arguments and returns its output.
function(run_nm out)
  execute_process(COMMAND "${NM}" -D -C ${ARGN} "${LIBRARY}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY} (${result}): ${error}")
  endif()
  if(text MATCHES ";")
    message(FATAL_ERROR "a symbol name holds a ';', which this check cannot list")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Defined symbols: drop address and type letter, and any version suffix (name@VERSION).
run_nm(defined_text --defined-only)
string(REPLACE "\n" ";" defined_lines "${defined_text}")
set(actual)
foreach(line IN LISTS defined_lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    message(FATAL_ERROR "cannot read this line of ${NM}: '${line}'")
  endif()
  string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_1}")
  string(STRIP "${name}" name)
  list(APPEND actual "${name}")
endforeach()
list(SORT actual)

file(STRINGS "${EXPECTED}" expected_lines)
set(expected)
foreach(line IN LISTS expected_lines)
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
    list(APPEND expected "${line}")
  endif()
endforeach()
set(sorted "${expected}")
list(SORT sorted)
if(NOT sorted STREQUAL expected)
  message(FATAL_ERROR "${EXPECTED} is not sorted (LC_ALL=C sort)")
endif()

# Compare with multiplicity: each expected name takes one matching actual name.
set(unexpected "${actual}")
set(missing)
foreach(name IN LISTS expected)
  list(FIND unexpected "${name}" at)
  if(at EQUAL -1)
    list(APPEND missing "${name}")
  else()
    list(REMOVE_AT unexpected ${at})
  endif()
endforeach()

set(failed FALSE)
if(missing OR unexpected)
  foreach(name IN LISTS missing)
    message("missing: ${name}")
  endforeach()
  foreach(name IN LISTS unexpected)
    message("unexpected: ${name}")
  endforeach()
  list(LENGTH missing missing_count)
  list(LENGTH unexpected unexpected_count)
  message("${LIBRARY} defines ${unexpected_count} symbol(s) not in ${EXPECTED}, and lacks "
          "${missing_count} of it")
  set(failed TRUE)
endif()

# An undefined reference to an internal name would mean internals are expected from elsewhere.
run_nm(undefined_text --undefined-only)
string(REGEX MATCHALL "[^\n]*(rsu::|RilAdaptor::|anonymous namespace)[^\n]*" leaks
       "${undefined_text}")
foreach(line IN LISTS leaks)
  message("undefined internal: ${line}")
  set(failed TRUE)
endforeach()

if(failed)
  message(FATAL_ERROR "the dynamic symbol table of ${LIBRARY} is not the exported interface")
endif()
list(LENGTH actual count)
message("${LIBRARY}: exactly the ${count} symbols of ${EXPECTED}")
