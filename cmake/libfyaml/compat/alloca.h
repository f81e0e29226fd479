/* mingw-w64 declares alloca in <malloc.h>. */
#include <malloc.h>
