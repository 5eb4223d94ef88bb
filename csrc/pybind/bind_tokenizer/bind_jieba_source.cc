#include "pybind/bind_tokenizer/bind_jieba_source.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

namespace {

// The deleter of a facade's holder, carrying the paths it was built from
// and the strs of its dictionary words, which go with the facade.
struct JiebaSource {
  std::array<std::string, 5> paths;
  std::shared_ptr<WordStrsByThread> strs;
  void operator()(Jieba* jieba) {
    delete jieba;
    strs.reset();
  }
};

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  while (::getcwd(&buffer[0], buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// `path` with each relative piece between the separators `separators` put
// under `directory`; empty pieces and the separators stay as they are.
std::string Absolute(const std::string& path, const std::string& directory,
                     const char* separators) {
  if (directory.empty()) return path;
  std::string result;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string::npos) end = path.size();
    const std::string piece = path.substr(start, end - start);
    if (!piece.empty() && piece[0] != '/') result += directory + "/";
    result += piece;
    if (end < path.size()) result += path[end];
    start = end + 1;
  }
  return result;
}

// A path as Python shows it: str when it is UTF-8, else bytes.
py::object PathObject(const std::string& path) {
  PyObject* text = PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), nullptr);
  if (text != nullptr) return py::reinterpret_steal<py::object>(text);
  PyErr_Clear();
  return py::bytes(path);
}

// The source of a Python Jieba, or null for one whose __init__ never ran.
const JiebaSource* SourceOf(py::handle self) {
  const bool initialised = reinterpret_cast<py::detail::instance*>(self.ptr())
                               ->get_value_and_holder(py::detail::get_type_info(typeid(Jieba)))
                               .holder_constructed();
  if (!initialised) return nullptr;
  return std::get_deleter<JiebaSource>(self.cast<std::shared_ptr<Jieba>>());
}

py::tuple Paths(py::handle self) {
  const JiebaSource* source = SourceOf(self);
  if (source == nullptr) throw py::type_error("Jieba.__init__() was not called on this object");
  py::tuple paths(source->paths.size());
  for (size_t i = 0; i < source->paths.size(); ++i) paths[i] = PathObject(source->paths[i]);
  return paths;
}

py::object Origin(const char* name) {
  return py::module_::import("lumotext._origin").attr(name);
}

}  // namespace

std::shared_ptr<Jieba> MakeJieba(const std::string& dict_path, const std::string& hmm_path,
                                 const std::string& user_dict_path, const std::string& idf_path,
                                 const std::string& stop_word_path) {
  const std::string cwd = CurrentDirectory();
  JiebaSource source{{Absolute(dict_path, cwd, ""), Absolute(hmm_path, cwd, ""),
                      Absolute(user_dict_path, cwd, "|;"), Absolute(idf_path, cwd, ""),
                      Absolute(stop_word_path, cwd, "")},
                     nullptr};
  std::unique_ptr<Jieba> jieba(
      new Jieba(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path));
  source.strs =
      std::make_shared<WordStrsByThread>(jieba->mix_segment().GetDictTrie()->GetTrie().CellCount());
  return std::shared_ptr<Jieba>(jieba.release(), std::move(source));
}

WordStrs* WordStrsOf(py::handle self) {
  static const py::detail::type_info* const type = py::detail::get_type_info(typeid(Jieba));
  py::detail::value_and_holder v_h =
      reinterpret_cast<py::detail::instance*>(self.ptr())->get_value_and_holder(type);
  if (!v_h.holder_constructed()) return nullptr;
  JiebaSource* source = std::get_deleter<JiebaSource>(v_h.holder<std::shared_ptr<Jieba>>());
  return source != nullptr && source->strs ? source->strs->ForThisThread() : nullptr;
}

void BindJiebaSource(py::module_& m) {
  py::class_<Jieba, std::shared_ptr<Jieba>> cls(py::object(m.attr("Jieba")));
  cls.def("__reduce__",
          [](py::object self) { return Origin("reduce_jieba")(self, Paths(self)); })
      .def("__repr__",
           [](py::object self) -> py::object {
             if (SourceOf(self) == nullptr) return py::str("<pylumotext.Jieba not initialised>");
             return Origin("repr_jieba")(self, Paths(self));
           })
      // The facade is read-only: a copy may be the object itself.
      .def("__copy__", [](py::object self) { return self; })
      .def("__deepcopy__", [](py::object self, py::handle) { return self; }, py::arg("memo"));
}

}  // namespace lumo::typing::text::pybind
