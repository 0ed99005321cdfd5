// The header's C++ part (RilAdaptor, with android::Mutex from libutils) compiles and links with
// only what the package hands over.
#include <rsu_simlock/rsu_simlock.h>

extern "C" int consumer_cxx_check(void) {
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  if (adaptor == nullptr) return 1;
  return adaptor->getClientFd() == -1 ? 0 : 2;
}
