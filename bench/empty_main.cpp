// The start-up floor: a program that does nothing, linked the way the tool
// is and with the libraries it links (liblber, libssl, libcrypto, the C++
// runtime), so that starting it costs what loading and relocating them
// costs. One symbol of each is referenced so that the linker keeps them all.
#include <lber.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <unwind.h>

#include <new>

int main() {
  void* volatile used[] = {
      reinterpret_cast<void*>(&ber_free), reinterpret_cast<void*>(&SSL_new),
      reinterpret_cast<void*>(&CRYPTO_free),
      reinterpret_cast<void*>(static_cast<void* (*)(std::size_t)>(&::operator new)),
      reinterpret_cast<void*>(&_Unwind_Resume)};
  (void)used;
  return 0;
}
