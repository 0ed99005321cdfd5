# clang's thread-safety analysis over the library's locking (-Wthread-safety, as the library is
# built with clang): the real sources pass, and doctored copies with a locking fault must be
# refused with the analysis' own message. Each file is only parsed (-fsyntax-only), so the checks
# need no build. Included from tests/CMakeLists.txt for clang builds.
set(rsu_tsa_flags -std=c++17 -fsyntax-only -Wall -Wextra -Werror -Wthread-safety
    -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src -isystem ${RSU_ANDROID_INCLUDEDIR})
if(CMAKE_CXX_COMPILER_TARGET)
  list(APPEND rsu_tsa_flags --target=${CMAKE_CXX_COMPILER_TARGET})
endif()
set(rsu_tsa_sources src/simlock_ipc/exchange.cpp src/ril_client_adaptor/ril_client_adaptor.cpp)

foreach(source IN LISTS rsu_tsa_sources)
  get_filename_component(stem "${source}" NAME_WE)
  add_test(NAME thread_safety.${stem}
           COMMAND ${CMAKE_CXX_COMPILER} ${rsu_tsa_flags} ${PROJECT_SOURCE_DIR}/${source})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${source}")
endforeach()

# Each case: a name, the source, the text to replace, its replacement, and the analysis' message.
# "@SC@" stands for a semicolon, which would split the CMake list.
set(rsu_tsa_cases
  # The exchange returns with the lock still held.
  "exchange_keeps_the_lock" src/simlock_ipc/exchange.cpp
    "  const int unlocked = sOperationMutex.unlock()@SC@\n" "  const int unlocked = 0@SC@\n"
    "mutex 'sOperationMutex' is not held on every path through here"
  # A caller that gave up releases the lock that another exchange holds.
  "refusal_unlocks" src/simlock_ipc/exchange.cpp
    "    ALOGE(\"s_mutex_operation lock failed !!!\")@SC@\n"
    "    ALOGE(\"s_mutex_operation lock failed !!!\")@SC@\n    sOperationMutex.unlock()@SC@\n"
    "releasing mutex 'sOperationMutex' that was not held"
  # The exchange runs without ever taking the lock.
  "exchange_without_the_lock" src/simlock_ipc/exchange.cpp
    "  if (!AcquireOperationLock()) {\n" "  if (false) {\n"
    "releasing mutex 'sOperationMutex' that was not held"
  # The adaptor pointer tested and set without sMutex.
  "instance_without_sMutex" src/ril_client_adaptor/ril_client_adaptor.cpp
    "  android::Mutex::Autolock lock(sMutex)@SC@\n" ""
    "writing variable 'sInstance' requires holding mutex 'sMutex' exclusively"
  # The handler after a fork leaves sMutex as the handler before it took it.
  "fork_keeps_sMutex" src/ril_client_adaptor/ril_client_adaptor.cpp
    "RELEASE(RilAdaptor::sMutex) { RilAdaptor::sMutex.unlock()@SC@ }"
    "RELEASE(RilAdaptor::sMutex) {}"
    "mutex 'sMutex' is still held at the end of function")

list(LENGTH rsu_tsa_cases rsu_tsa_count)
math(EXPR rsu_tsa_last "${rsu_tsa_count} - 1")
foreach(i RANGE 0 ${rsu_tsa_last} 5)
  math(EXPR i_source "${i} + 1")
  math(EXPR i_from "${i} + 2")
  math(EXPR i_to "${i} + 3")
  math(EXPR i_expect "${i} + 4")
  list(GET rsu_tsa_cases ${i} case)
  list(GET rsu_tsa_cases ${i_source} source)
  list(GET rsu_tsa_cases ${i_from} from)
  list(GET rsu_tsa_cases ${i_to} to)
  list(GET rsu_tsa_cases ${i_expect} expect)
  string(REPLACE "@SC@" ";" from "${from}")
  string(REPLACE "@SC@" ";" to "${to}")
  file(READ "${PROJECT_SOURCE_DIR}/${source}" text)
  string(REPLACE "${from}" "${to}" changed "${text}")
  if(changed STREQUAL text)
    message(FATAL_ERROR "thread_safety case ${case}: '${from}' is not in ${source}; update the "
                        "case to the file")
  endif()
  # Its includes are all quoted from src/ or the system's, so the copy resolves them alike.
  get_filename_component(name "${source}" NAME)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/thread_safety/${case}/${name}")
  file(WRITE "${copy}" "${changed}")
  add_test(NAME thread_safety_check.${case} COMMAND ${CMAKE_CXX_COMPILER} ${rsu_tsa_flags} ${copy})
  set_tests_properties(thread_safety_check.${case} PROPERTIES
    PASS_REGULAR_EXPRESSION "${expect} \\[-Werror,-Wthread-safety-analysis\\]")
endforeach()
