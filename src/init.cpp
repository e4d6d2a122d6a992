#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

extern "C" {
SEXP tessaline_cmasum(SEXP x);
SEXP tessaline_variableflip(SEXP x, SEXP a, SEXP b);
}

// R's routine table wants every entry as DL_FUNC; going through a plain
// function pointer first keeps compilers from warning about the cast.
#define CALLDEF(name, n) \
    {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name)), n}

static const R_CallMethodDef callMethods[] = {
    CALLDEF(tessaline_cmasum, 1),
    CALLDEF(tessaline_variableflip, 3),
    {NULL, NULL, 0}
};

extern "C" attribute_visible void R_init_tessaline(DllInfo* dll) {
    R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
