// How the C API turns everything that goes wrong inside into a status and a one-line message: a
// Failure carries both; Guarded runs a body and catches every exception the layers below raise.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include "formats/netpbm.h"
#include "pellix/pellix.h"
#include "quarto/errors.h"

namespace PellixC {

class Failure : public std::runtime_error {
public:
    Failure(pellix_status status, const std::string& message)
        : std::runtime_error(message), m_status(status) {}
    pellix_status Status() const noexcept { return m_status; }

private:
    pellix_status m_status;
};

inline Failure ArgumentFailure(const std::string& message) {
    return Failure(PELLIX_ERROR_ARGUMENT, message);
}

// The text of a framework exception, which it ends.
std::string TextOf(Qto::CException* exception);

// Copies `message` into `buffer` cut to `capacity` bytes with its null byte; answers its full length.
std::size_t CopyMessage(const char* message, char* buffer, std::size_t capacity) noexcept;

// Runs `body` (which answers a status); any exception becomes its status, with the message given to
// `report(status, message)`, which must not raise.
template <class Body, class Report> int Guarded(Body&& body, Report&& report) noexcept {
    try {
        return body();
    } catch (const Failure& failure) {
        return report(failure.Status(), failure.what());
    } catch (const Pellix::FormatError& error) {
        return report(PELLIX_ERROR_FORMAT, error.what());
    } catch (const std::invalid_argument& error) {
        return report(PELLIX_ERROR_ARGUMENT, error.what());
    } catch (const std::bad_alloc&) {
        return report(PELLIX_ERROR_MEMORY, "not enough memory");
    } catch (Qto::CMemoryException* exception) {
        exception->Delete();
        return report(PELLIX_ERROR_MEMORY, "not enough memory");
    } catch (Qto::CException* exception) {
        std::string text;
        try {
            text = TextOf(exception);
        } catch (...) {
            return report(PELLIX_ERROR_MEMORY, "not enough memory");
        }
        return report(PELLIX_ERROR_INTERNAL, text.c_str());
    } catch (const std::exception& error) {
        return report(PELLIX_ERROR_INTERNAL, error.what());
    } catch (...) {
        return report(PELLIX_ERROR_INTERNAL, "an unknown exception");
    }
}

// The same for a one-shot call with an optional error record.
template <class Body> int GuardedCall(pellix_error* error, Body&& body) noexcept {
    if (error != nullptr) {
        error->status = PELLIX_OK;
        error->message[0] = '\0';
    }
    return Guarded(body, [error](pellix_status status, const char* message) noexcept {
        if (error != nullptr) {
            error->status = status;
            CopyMessage(message, error->message, sizeof error->message);
        }
        return static_cast<int>(status);
    });
}

} // namespace PellixC
