// The C runtime's <math.h> with the long double functions that the C++ library's <cmath> names.
// On this target long double is double, so each forwards to the double function. Only the
// Microsoft-ABI Windows build puts this folder on the include path, ahead of the runtime's headers.
#pragma once
#include_next <math.h>

// Declared by the C++ library's <cmath>, absent from this runtime's header; a call links only where
// the runtime has the function.
double __cdecl erfc(double);
double __cdecl fma(double, double, double);
// This and fma are needed by nanl and fmal below.
double __cdecl nan(const char*);


// In this and the functions that follow, the cast to double loses nothing, as both types have the
// same format here. Being static inline, each source file gets its own copy, so including the
// header in many files causes no duplicate symbols.
static inline long double acosl(long double x) { return acos((double)x); }
static inline long double asinl(long double x) { return asin((double)x); }
static inline long double atanl(long double x) { return atan((double)x); }
static inline long double ceill(long double x) { return ceil((double)x); }
static inline long double cosl(long double x) { return cos((double)x); }
static inline long double coshl(long double x) { return cosh((double)x); }
static inline long double expl(long double x) { return exp((double)x); }
static inline long double fabsl(long double x) { return fabs((double)x); }
static inline long double floorl(long double x) { return floor((double)x); }
static inline long double logl(long double x) { return log((double)x); }
static inline long double log10l(long double x) { return log10((double)x); }
static inline long double sinl(long double x) { return sin((double)x); }
static inline long double sinhl(long double x) { return sinh((double)x); }
static inline long double sqrtl(long double x) { return sqrt((double)x); }
static inline long double tanl(long double x) { return tan((double)x); }
static inline long double tanhl(long double x) { return tanh((double)x); }
static inline long double acoshl(long double x) { return acosh((double)x); }
static inline long double asinhl(long double x) { return asinh((double)x); }
static inline long double atanhl(long double x) { return atanh((double)x); }
static inline long double cbrtl(long double x) { return cbrt((double)x); }
static inline long double erfl(long double x) { return erf((double)x); }
// Forwards to erfc rather than computing 1 - erf(x), which loses the small results: at x = 10 the
// subtraction gives 0, while the true value is about 2.1e-45.
static inline long double erfcl(long double x) { return erfc((double)x); }
static inline long double exp2l(long double x) { return exp2((double)x); }
// Not the same as exp(x) - 1 near zero: for x = 1e-20 that difference is 0, while expm1 keeps
// 1e-20. log1pl has the same reason to call its own function.
static inline long double expm1l(long double x) { return expm1((double)x); }
static inline long double lgammal(long double x) { return lgamma((double)x); }
static inline long double log1pl(long double x) { return log1p((double)x); }
static inline long double log2l(long double x) { return log2((double)x); }
// Gives the binary exponent as a floating-point value, 3.0 for 10.0; ilogbl below gives the same
// exponent as an int.
static inline long double logbl(long double x) { return logb((double)x); }
static inline long double nearbyintl(long double x) { return nearbyint((double)x); }
static inline long double rintl(long double x) { return rint((double)x); }
// Halves go away from zero whatever the rounding mode, so 2.5 gives 3; rintl and nearbyintl follow
// the current mode and give 2 under the default one.
static inline long double roundl(long double x) { return round((double)x); }
static inline long double tgammal(long double x) { return tgamma((double)x); }
static inline long double truncl(long double x) { return trunc((double)x); }
// The argument order is kept, so the parameter called x is the ordinate and y the abscissa.
static inline long double atan2l(long double x, long double y) { return atan2((double)x, (double)y); }
// The quotient is truncated, so the result takes the sign of x: 5 and 3 give 2. remainderl rounds
// the quotient to nearest instead, and the same pair gives -1.
static inline long double fmodl(long double x, long double y) { return fmod((double)x, (double)y); }
static inline long double powl(long double x, long double y) { return pow((double)x, (double)y); }
static inline long double copysignl(long double x, long double y) { return copysign((double)x, (double)y); }
static inline long double fdiml(long double x, long double y) { return fdim((double)x, (double)y); }
static inline long double fmaxl(long double x, long double y) { return fmax((double)x, (double)y); }
static inline long double fminl(long double x, long double y) { return fmin((double)x, (double)y); }
static inline long double hypotl(long double x, long double y) { return hypot((double)x, (double)y); }
// The step is that of a double: from 1 towards 2 it lands on 1 + 2^-52.
static inline long double nextafterl(long double x, long double y) { return nextafter((double)x, (double)y); }
static inline long double remainderl(long double x, long double y) { return remainder((double)x, (double)y); }
// Must go through fma and not x * y + z, which would round twice.
static inline long double fmal(long double x, long double y, long double z) { return fma((double)x, (double)y, (double)z); }
// Splits x into a fraction in [0.5, 1) and a power of two: 8.0 gives 0.5 with *e = 4. ldexpl puts
// the two together again.
static inline long double frexpl(long double x, int* e) { return frexp((double)x, e); }
static inline long double ldexpl(long double x, int e) { return ldexp((double)x, e); }
static inline long double scalbnl(long double x, int e) { return scalbn((double)x, e); }
// The exponent is a long, which on Windows has 32 bits, as int has.
static inline long double scalblnl(long double x, long e) { return scalbln((double)x, e); }
static inline long double remquol(long double x, long double y, int* q) { return remquo((double)x, (double)y, q); }
// The direction argument has no more precision than a double here, so nextafter serves unchanged.
static inline long double nexttowardl(long double x, long double y) { return nextafter((double)x, (double)y); }
static inline long double nanl(const char* tag) { return nan(tag); }
// modf wants a double*, and a long double* is a different type even where the formats agree, hence
// the local d. Both parts keep the sign of x: -3.25 returns -0.25 and stores -3.
static inline long double modfl(long double x, long double* i) { double d; double r = modf((double)x, &d); *i = d; return r; }
static inline int ilogbl(long double x) { return ilogb((double)x); }
// The result must fit a 32-bit long on this target; llrintl and llroundl cover the wider range.
static inline long lrintl(long double x) { return lrint((double)x); }
static inline long lroundl(long double x) { return lround((double)x); }
static inline long long llrintl(long double x) { return llrint((double)x); }
static inline long long llroundl(long double x) { return llround((double)x); }
// From here on the float versions work in double and round to float at the end. Widening the
// argument is exact, so only the result can lose digits.
static inline float acoshf(float x) { return (float)acosh((double)x); }
static inline float asinhf(float x) { return (float)asinh((double)x); }
static inline float atanhf(float x) { return (float)atanh((double)x); }
static inline float erff(float x) { return (float)erf((double)x); }
static inline float erfcf(float x) { return (float)erfc((double)x); }
static inline float lgammaf(float x) { return (float)lgamma((double)x); }
// A result that fits a double may still exceed float's range when narrowed: for x = 36 it is about
// 1.03e40, above float's largest value of about 3.4e38.
static inline float tgammaf(float x) { return (float)tgamma((double)x); }
static inline float fdimf(float x, float y) { return (float)fdim((double)x, (double)y); }
// The result is one of the two arguments, so narrowing it back is exact; fminf is alike. If just
// one argument is a NaN, the other is returned.
static inline float fmaxf(float x, float y) { return (float)fmax((double)x, (double)y); }
static inline float fminf(float x, float y) { return (float)fmin((double)x, (double)y); }
static inline float nextafterf(float x, float y) { return (float)nextafter((double)x, (double)y); }
static inline float remainderf(float x, float y) { return (float)remainder((double)x, (double)y); }
static inline float nexttowardf(float x, long double y) { return (float)nextafter((double)x, (double)y); }
