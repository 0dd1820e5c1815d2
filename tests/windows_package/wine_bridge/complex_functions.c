/* Test-only: Wine 8's ucrtbase.dll exports the C99 complex functions as placeholders that abort
   the process when called; Windows' own ucrtbase implements them. Loaded into a process, this
   library writes a jump to its own implementation over each such placeholder, before numpy
   imports them. A function that ucrtbase implements is left alone, so the library does nothing
   where nothing is missing. The types follow the MSVC ABI: _Fcomplex (8 bytes) travels in a
   register, _Dcomplex by reference; long double is double there, so _Lcomplex is _Dcomplex. */
#include <complex.h>
#include <string.h>
#include <windows.h>

#define LN10 2.30258509299404568402

typedef struct {
  double v[2];
} dcomplex;
typedef struct {
  float v[2];
} fcomplex;

static double _Complex from_d(dcomplex z) { return __builtin_complex(z.v[0], z.v[1]); }
static float _Complex from_f(fcomplex z) { return __builtin_complex(z.v[0], z.v[1]); }
static dcomplex to_d(double _Complex z) {
  dcomplex r = {{creal(z), cimag(z)}};
  return r;
}
static fcomplex to_f(float _Complex z) {
  fcomplex r = {{crealf(z), cimagf(z)}};
  return r;
}

/* One complex argument, complex result; one argument, real result; two arguments. */
#define UNARY(name)                                                       \
  static dcomplex my_##name(dcomplex z) { return to_d(name(from_d(z))); } \
  static fcomplex my_##name##f(fcomplex z) { return to_f(name##f(from_f(z))); }
#define REAL(name)                                                \
  static double my_##name(dcomplex z) { return name(from_d(z)); } \
  static float my_##name##f(fcomplex z) { return name##f(from_f(z)); }

/* clang-format off */
UNARY(cexp) UNARY(clog) UNARY(csqrt) UNARY(csin) UNARY(ccos) UNARY(ctan) UNARY(csinh) UNARY(ccosh) UNARY(ctanh)
UNARY(casin) UNARY(cacos) UNARY(catan) UNARY(casinh) UNARY(cacosh) UNARY(catanh) UNARY(conj) UNARY(cproj)
REAL(cabs) REAL(carg) REAL(creal) REAL(cimag)
    /* clang-format on */

    static dcomplex my_cpow(dcomplex x, dcomplex y) {
  return to_d(cpow(from_d(x), from_d(y)));
}
static fcomplex my_cpowf(fcomplex x, fcomplex y) { return to_f(cpowf(from_f(x), from_f(y))); }
static dcomplex my_clog10(dcomplex z) { return to_d(clog(from_d(z)) / LN10); }
static fcomplex my_clog10f(fcomplex z) { return to_f(clogf(from_f(z)) / (float)LN10); }
static double my_norm(dcomplex z) { return z.v[0] * z.v[0] + z.v[1] * z.v[1]; }
static float my_normf(fcomplex z) { return z.v[0] * z.v[0] + z.v[1] * z.v[1]; }

#define ENTRY(name) \
  {#name, (void*)my_##name}, {#name "f", (void*)my_##name##f}, { #name "l", (void*)my_##name }
static const struct {
  const char* name;
  void* code;
} functions[] = {
    ENTRY(cexp),   ENTRY(clog),  ENTRY(clog10), ENTRY(csqrt), ENTRY(cpow),  ENTRY(csin),  ENTRY(ccos),   ENTRY(ctan),
    ENTRY(csinh),  ENTRY(ccosh), ENTRY(ctanh),  ENTRY(casin), ENTRY(cacos), ENTRY(catan), ENTRY(casinh), ENTRY(cacosh),
    ENTRY(catanh), ENTRY(conj),  ENTRY(cproj),  ENTRY(cabs),  ENTRY(carg),  ENTRY(creal), ENTRY(cimag),  ENTRY(norm),
};

/* Wine's placeholders begin "sub rsp, 28h; lea rcx, [rip+...]" and are 24 bytes long. */
static const unsigned char placeholder[] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8D, 0x0D};

static void supply(HMODULE ucrt, const char* name, void* code) {
  unsigned char* target = (unsigned char*)GetProcAddress(ucrt, name);
  if (!target || memcmp(target, placeholder, sizeof placeholder) != 0) return;
  unsigned char jump[12] = {0x48, 0xB8}; /* mov rax, code; jmp rax */
  memcpy(jump + 2, &code, 8);
  jump[10] = 0xFF;
  jump[11] = 0xE0;
  DWORD old;
  if (!VirtualProtect(target, sizeof jump, PAGE_EXECUTE_READWRITE, &old)) return;
  memcpy(target, jump, sizeof jump);
  VirtualProtect(target, sizeof jump, old, &old);
  FlushInstructionCache(GetCurrentProcess(), target, sizeof jump);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
  if (!ucrt) return TRUE;
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i)
    supply(ucrt, functions[i].name, functions[i].code);
  return TRUE;
}
