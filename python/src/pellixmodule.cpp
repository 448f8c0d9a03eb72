// pellix._pellix: the Python extension over the C API. Arrays go in and out as numpy arrays without
// copies of their pixels; the GIL is released while the library decodes or encodes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pellix/pellix.h"

namespace py = pybind11;

namespace {

// What the library reported; Python sees it as pellix.Error.
class PellixError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Positive codes such as PELLIX_MORE_OUTPUT pass as successes. The callers run this with the GIL
// held again, because the throw unwinds through Python objects.
void Check(int status, const pellix_error& error) {
    if (status < 0) throw PellixError(error.message[0] != 0 ? error.message : "pellix failed");
}

// A contiguous view of a bytes-like object, held for as long as the library reads it.
class ByteView {
public:
    explicit ByteView(const py::object& object) {
        // When this throws, the destructor does not run, so a view that was not acquired is not
        // released.
        if (PyObject_GetBuffer(object.ptr(), &m_view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    // A copy would release the same Py_buffer twice.
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;
    ~ByteView() { PyBuffer_Release(&m_view); }
    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(m_view.buf); }
    std::size_t Size() const { return static_cast<std::size_t>(m_view.len); }

private:
    Py_buffer m_view{};
};

// A 2-D array of bytes whose columns are adjacent: the caller's own memory when it is one already,
// else a converted copy. An image must hold uint8; a mask of another type becomes its non-zero test.
py::array_t<std::uint8_t> RowsOf(const py::object& object, const char* what, bool mask) {
    // ensure answers a null array and clears the Python error when the object cannot be converted,
    // hence the separate test.
    py::array array = py::array::ensure(object);
    if (!array) throw py::type_error(std::string(what) + " must be a 2-D array");
    if (array.ndim() != 2)
        throw PellixError(std::string(what) + " must be 2-D, not " + std::to_string(array.ndim()) + "-D");
    const bool bytes = array.dtype().is(py::dtype::of<std::uint8_t>());
    const bool flags = array.dtype().is(py::dtype::of<bool>());
    if (!bytes && !mask)
        throw PellixError(std::string(what) + " must be a uint8 array, not " +
                          py::str(array.dtype()).cast<std::string>());
    // The comparison must come before any cast to uint8: a mask value of 0.5 counts as black here,
    // while a cast would truncate it to 0. It also leaves one-byte elements, which the stride test
    // and the pointer cast below rely on.
    if (!bytes && !flags) array = py::array::ensure(array.attr("__ne__")(0));
    // A 100-column crop of a 640-column uint8 array has strides 640 and 1 and is used in place;
    // passing the array as the base keeps its memory alive. Every second column (stride 2) or rows
    // in reverse order (negative stride) fail the test and are copied.
    if (array.strides(1) == 1 && array.strides(0) >= array.shape(1))
        return py::array_t<std::uint8_t>({array.shape(0), array.shape(1)}, {array.strides(0), py::ssize_t(1)},
                                         static_cast<const std::uint8_t*>(array.data()), array);
    return py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(array);
}

// A reference image as Python gives it: None, a 2-D array (non-zero is black) or a PBM file's bytes.
class Reference {
public:
    explicit Reference(const py::object& object) {
        // With None m_given stays false, so Get answers null and the library sees no reference.
        if (object.is_none()) return;
        if (py::isinstance<py::array>(object)) {
            m_rows = RowsOf(object, "the reference image", true);
            // The size counts full strides for the rows before the last and only the columns of
            // the last: 3 rows of 100 columns at stride 640 give 2 * 640 + 100 = 1380 bytes.
            // Memory past the last row's columns need not belong to the array.
            m_reference = pellix_reference{
                PELLIX_REFERENCE_BYTES,
                static_cast<std::uint32_t>(m_rows->shape(1)),
                static_cast<std::uint32_t>(m_rows->shape(0)),
                m_rows->data(),
                static_cast<std::size_t>(m_rows->strides(0) * (m_rows->shape(0) - 1) + m_rows->shape(1)),
                m_rows->strides(0)};
        } else {
            // Whatever is not a numpy array must offer a buffer; otherwise ByteView raises
            // Python's own error.
            m_file.emplace(object);
            m_reference = pellix_reference{PELLIX_REFERENCE_PBM, 0, 0, m_file->Data(), m_file->Size(), 0};
        }
        m_given = true;
    }
    // The pointer leads into this object, so the Reference must outlive the library call that uses
    // it.
    const pellix_reference* Get() const { return m_given ? &m_reference : nullptr; }

private:
    // One of these two owns the memory that m_reference.data points to, including a mask converted
    // by RowsOf.
    std::optional<py::array_t<std::uint8_t>> m_rows;
    std::optional<ByteView> m_file;
    pellix_reference m_reference{};
    bool m_given = false;
};

pellix_image_info InfoOf(const ByteView& data) {
    pellix_image_info info{};
    pellix_error error{};
    // Check takes the record by reference and reads it only after pellix_info has returned, so the
    // order in which the arguments are evaluated does not matter.
    Check(pellix_info(data.Data(), data.Size(), &info, nullptr, 0, &error), error);
    return info;
}

// The array for the decoded image; a container can claim any size, and a refusal is a pellix.Error,
// as the tool's is a message.
py::array_t<std::uint8_t> ImageArray(const pellix_image_info& info) {
    try {
        return py::array_t<std::uint8_t>({py::ssize_t(info.height), py::ssize_t(info.width)});
    } catch (const py::error_already_set& error) {
        // Only the two errors that stand for a refused size fall through to the common throw
        // below; other Python errors pass on unchanged.
        if (!error.matches(PyExc_MemoryError) && !error.matches(PyExc_ValueError)) throw;
    } catch (const std::bad_alloc&) {
    }
    throw PellixError("not enough memory for a " + std::to_string(info.width) + " x " +
                      std::to_string(info.height) + " image");
}

py::array_t<std::uint8_t> Decode(const py::object& data, const py::object& referenceObject) {
    const ByteView bytes(data);
    const Reference reference(referenceObject);
    const pellix_image_info info = InfoOf(bytes);
    py::array_t<std::uint8_t> pixels = ImageArray(info);
    // The pointer is fetched while the GIL is held; the released block then works on plain memory
    // only.
    std::uint8_t* rows = pixels.mutable_data();
    pellix_error error{};
    int status;
    {
        // The scope ends before Check, so the GIL is back when an exception is raised or an array
        // is destroyed.
        py::gil_scoped_release released;
        status = pellix_decode_image(bytes.Data(), bytes.Size(), reference.Get(), rows, info.width, &error);
    }
    // On failure the array is dropped here, so its undefined rows do not reach Python.
    Check(status, error);
    return pixels;
}

// Strips `first` to `first + count - 1` into their rows of `out`, the image's array made by the
// caller: threads that share out the strips fill one array together.
void DecodeStrips(const py::object& data, const py::object& referenceObject, std::uint32_t first,
                  std::uint32_t count, py::array_t<std::uint8_t> out) {
    const ByteView bytes(data);
    const Reference reference(referenceObject);
    const pellix_image_info info = InfoOf(bytes);
    // The dimension count is tested first because shape(1) and strides(1) need a second axis. The
    // row stride test rules out overlapping and reversed rows, and the writeable test comes before
    // mutable_data, which would raise a different exception.
    if (out.ndim() != 2 || out.shape(0) != py::ssize_t(info.height) ||
        out.shape(1) != py::ssize_t(info.width) || out.strides(1) != 1 || out.strides(0) < out.shape(1) ||
        !out.writeable())
        throw PellixError("the output must be a writable " + std::to_string(info.height) + " x " +
                          std::to_string(info.width) + " uint8 array with adjacent columns");
    std::uint8_t* rows = out.mutable_data();
    const py::ssize_t stride = out.strides(0);
    pellix_error error{};
    int status;
    {
        py::gil_scoped_release released;
        status = pellix_decode_strips(bytes.Data(), bytes.Size(), reference.Get(), first, count, rows, stride,
                                      &error);
    }
    Check(status, error);
}

py::dict Info(const py::object& data) {
    const ByteView bytes(data);
    pellix_image_info info = InfoOf(bytes);
    // The first call supplies the count, the second fills exactly that many summaries.
    std::vector<pellix_strip_summary> strips(info.strip_count);
    pellix_error error{};
    Check(pellix_info(bytes.Data(), bytes.Size(), &info, strips.data(), strips.size(), &error), error);
    py::list stripList;
    for (const pellix_strip_summary& strip : strips) {
        py::dict entry;
        entry["start"] = strip.start;
        entry["height"] = strip.height;
        entry["code_table_bytes"] = strip.code_table_bytes;
        entry["data_bytes"] = strip.data_bytes;
        stripList.append(entry);
    }
    py::dict result;
    result["width"] = info.width;
    result["height"] = info.height;
    result["mode"] = info.mode;
    result["size"] = bytes.Size();
    // The whole container counts, headers included: 62500 bytes for 1000 x 500 pixels give 1.0.
    // Doubles keep the product from wrapping at 32 bits, as 70000 x 70000 would.
    result["bits_per_pixel"] = double(bytes.Size()) * 8.0 / (double(info.width) * double(info.height));
    result["strips"] = stripList;
    return result;
}

py::bytes Encode(const py::object& image, const py::object& maskObject, const py::object& threshold, int mode,
                 std::uint32_t stripRows, bool exact) {
    const py::array_t<std::uint8_t> rows = RowsOf(image, "the image", false);
    const Reference mask(maskObject);
    // The options borrow the pointer into `mask`, and the threshold is converted here because the
    // cast needs the GIL.
    pellix_encode_options options{mode, mask.Get(), threshold.is_none() ? 0 : threshold.cast<int>(),
                                  stripRows, exact ? 1 : 0};
    std::uint8_t* plx = nullptr;
    std::size_t size = 0;
    pellix_error error{};
    int status;
    {
        py::gil_scoped_release released;
        status = pellix_encode(rows.data(), static_cast<std::uint32_t>(rows.shape(1)),
                               static_cast<std::uint32_t>(rows.shape(0)), rows.strides(0), &options, &plx,
                               &size, &error);
    }
    Check(status, error);
    // The bytes object copies the container, so the library's block can go back through
    // pellix_free right after.
    py::bytes result(reinterpret_cast<const char*>(plx), size);
    pellix_free(plx);
    return result;
}

} // namespace

PYBIND11_MODULE(_pellix, module) {
    module.doc() = "PellixLossless images: the C library libpellix for Python";
    // Without this registration pybind11 would raise the class as a plain RuntimeError, after its
    // base.
    py::register_exception<PellixError>(module, "Error");
    module.attr("version") = pellix_version_string();
    module.def("decode", &Decode, py::arg("data"), py::arg("reference") = py::none(),
               "The image in a PLX container as a height x width uint8 array.");
    module.def("decode_strips", &DecodeStrips, py::arg("data"), py::arg("reference"), py::arg("first"),
               py::arg("count"), py::arg("out"), "Strips of a PLX container into their rows of `out`.");
    module.def("info", &Info, py::arg("data"), "Geometry and strips of a PLX container.");
    module.def("encode", &Encode, py::arg("image"), py::arg("mask"), py::arg("threshold"), py::arg("mode"),
               py::arg("strip_rows"), py::arg("exact"), "A uint8 image as a PLX container.");
}
