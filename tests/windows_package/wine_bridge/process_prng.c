/* Test-only stand-in for bcryptprimitives.dll, which Wine 8 lacks and Windows 8 and later have:
   Rust's standard library (tokenizers, hf_xet) asks it for random bytes. */
#include <windows.h>

#define RtlGenRandom SystemFunction036
BOOLEAN NTAPI RtlGenRandom(PVOID buffer, ULONG length);

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
  while (length > 0) {
    const ULONG piece = length > 0x10000000 ? 0x10000000 : (ULONG)length;
    if (!RtlGenRandom(data, piece)) return FALSE;
    data += piece;
    length -= piece;
  }
  return TRUE;
}
