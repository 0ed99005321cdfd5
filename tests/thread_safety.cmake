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

# Each case: a doctored copy with a locking fault, which the analysis must refuse with its message.
# Its includes are all quoted from src/ or the system's, so a copy resolves them alike.
function(rsu_tsa_case case source from to expect)
  get_filename_component(name "${source}" NAME)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/thread_safety/${case}/${name}")
  rsu_doctored_check(thread_safety_check.${case} FILE ${source} FROM "${from}" TO "${to}"
    COPY "${copy}" COMMAND ${CMAKE_CXX_COMPILER} ${rsu_tsa_flags} ${copy}
    EXPECT "${expect} \\[-Werror,-Wthread-safety-analysis\\]")
endfunction()

# The exchange returns with the lock still held.
rsu_tsa_case(exchange_keeps_the_lock src/simlock_ipc/exchange.cpp
  "  const int unlocked = sOperationMutex.unlock()@SC@\n" "  const int unlocked = 0@SC@\n"
  "mutex 'sOperationMutex' is not held on every path through here")
# A caller that gave up releases the lock that another exchange holds.
rsu_tsa_case(refusal_unlocks src/simlock_ipc/exchange.cpp
  "    RSU_LOG(RSU_LINE_LOCK_FAILED)@SC@\n"
  "    RSU_LOG(RSU_LINE_LOCK_FAILED)@SC@\n    sOperationMutex.unlock()@SC@\n"
  "releasing mutex 'sOperationMutex' that was not held")
# The exchange runs without ever taking the lock.
rsu_tsa_case(exchange_without_the_lock src/simlock_ipc/exchange.cpp
  "  if (!AcquireOperationLock(call)) {\n" "  if (false) {\n"
  "releasing mutex 'sOperationMutex' that was not held")
# The adaptor pointer tested and set without sMutex.
rsu_tsa_case(instance_without_sMutex src/ril_client_adaptor/ril_client_adaptor.cpp
  "  android::Mutex::Autolock lock(sMutex)@SC@\n" ""
  "writing variable 'sInstance' requires holding mutex 'sMutex' exclusively")
# The handler after a fork leaves sMutex as the handler before it took it.
rsu_tsa_case(fork_keeps_sMutex src/ril_client_adaptor/ril_client_adaptor.cpp
  "RELEASE(RilAdaptor::sMutex) { RilAdaptor::sMutex.unlock()@SC@ }"
  "RELEASE(RilAdaptor::sMutex) {}"
  "mutex 'sMutex' is still held at the end of function")
