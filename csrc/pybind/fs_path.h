// A file-system path argument: str, bytes, bytearray or os.PathLike.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace lumo::typing::text::pybind {

// The bytes of a path: bytes and bytearray byte for byte, a str or an
// os.PathLike (pathlib.Path) as os.fsencode(os.fspath(path)).
struct FsPath {
  std::string bytes;
};

}  // namespace lumo::typing::text::pybind

namespace pybind11::detail {

template <>
struct type_caster<lumo::typing::text::pybind::FsPath> {
  PYBIND11_TYPE_CASTER(lumo::typing::text::pybind::FsPath,
                       const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"));

  bool load(handle src, bool convert) {
    make_caster<std::string> text;
    object fspath;
    if (PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr())) {
      fspath = reinterpret_borrow<object>(src);
    } else {
      PyObject* path = PyOS_FSPath(src.ptr());
      if (path == nullptr) {
        PyErr_Clear();  // not a path
        return false;
      }
      fspath = reinterpret_steal<object>(path);
    }
    if (PyUnicode_Check(fspath.ptr())) {
      // As os.fsencode: the bytes the file system was named with, also for
      // a name that is not UTF-8 (held as lone surrogates, as os.listdir
      // and sys.argv give it).
      fspath = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(fspath.ptr()));
      if (!fspath) {
        PyErr_Clear();
        return false;
      }
    }
    if (!text.load(fspath, convert)) return false;
    value.bytes = cast_op<std::string&&>(std::move(text));
    return true;
  }
};

}  // namespace pybind11::detail
