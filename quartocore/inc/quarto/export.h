// Export and import of the Quarto framework's symbols across the shared-library boundary.
#pragma once

#if defined(_WIN32)
#if defined(QUARTO_BUILDING)
#define QTO_API __declspec(dllexport)
#else
#define QTO_API __declspec(dllimport)
#endif
#else
#define QTO_API __attribute__((visibility("default")))
#endif

// Interfaces shared across library boundaries keep one run-time type identity everywhere.
#if defined(_WIN32)
#define QTO_INTERFACE
#else
#define QTO_INTERFACE __attribute__((visibility("default")))
#endif
