# Checks that a shared library defines none of the symbols of the peer module: the names that the
# peer's static library defines (functions and data, demangled) must not appear in the library's
# own symbol table (nm without -D: the internals hidden by the version script are there too).
#   cmake -DNM=<nm> -DLIBRARY=<lib.so> -DPEER=<libpeer.a> -P check_no_peer_symbols.cmake
# NM must be the build's own nm (CMAKE_NM), so that a cross build reads its files correctly.
cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY PEER)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_no_peer_symbols: -D${var}=... is missing")
  endif()
endforeach()

# The names that nm -C lists for FILE with the extra arguments, of the given type letters.
function(symbol_names out file types)
  execute_process(COMMAND "${NM}" -C ${ARGN} "${file}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file} (${result}): ${error}")
  endif()
  if(text MATCHES ";")
    message(FATAL_ERROR "a symbol name holds a ';', which this check cannot list")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ ([${types}]) (.+)$")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# What the peer module itself defines: strong global functions and data. Weak symbols are left
# out: they are the inline and template code (std::string's) that any object may carry.
symbol_names(peer_names "${PEER}" "TDBR" --defined-only --extern-only)
list(REMOVE_DUPLICATES peer_names)
if(NOT peer_names)
  message(FATAL_ERROR "${PEER} defines no function or data: nothing to look for")
endif()

# Every defined symbol of the library, local ones included. Without the static symbol table (a
# stripped library) the check would prove nothing, so it refuses one that lists none of the
# library's internals.
symbol_names(library_names "${LIBRARY}" "A-Za-z" --defined-only)
list(FILTER library_names INCLUDE REGEX "^rsu::")
if(NOT library_names)
  message(FATAL_ERROR "${LIBRARY} lists no rsu:: symbol: it has no static symbol table to check "
                      "(stripped?)")
endif()

set(found)
foreach(name IN LISTS peer_names)
  list(FIND library_names "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND found "${name}")
  endif()
endforeach()
if(found)
  foreach(name IN LISTS found)
    message("peer-side symbol in the library: ${name}")
  endforeach()
  message(FATAL_ERROR "${LIBRARY} carries code of the peer module ${PEER}")
endif()
list(LENGTH peer_names count)
message("${LIBRARY}: none of the ${count} symbols of ${PEER}")
