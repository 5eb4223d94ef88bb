// A file-system path argument: str, bytes, bytearray or os.PathLike.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace lumo::typing::text::pybind {

// The bytes of a path: a str as its UTF-8, bytes and bytearray byte for
// byte, an os.PathLike (pathlib.Path) as os.fsencode(os.fspath(path)).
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
    if (PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) ||
        PyByteArray_Check(src.ptr())) {
      if (!text.load(src, convert)) return false;
    } else {
      PyObject* path = PyOS_FSPath(src.ptr());
      if (path == nullptr) {
        PyErr_Clear();  // not a path
        return false;
      }
      object fspath = reinterpret_steal<object>(path);
      if (PyUnicode_Check(path)) {
        // As os.fsencode: the bytes the file system was named with.
        fspath = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path));
        if (!fspath) {
          PyErr_Clear();
          return false;
        }
      }
      if (!text.load(fspath, convert)) return false;
    }
    value.bytes = cast_op<std::string&&>(std::move(text));
    return true;
  }
};

}  // namespace pybind11::detail
