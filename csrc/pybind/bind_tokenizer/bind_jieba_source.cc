#include "pybind/bind_tokenizer/bind_jieba_source.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pybind/fs_path.h"
#include "pybind/init_once.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

namespace {

// What the file at a path was when a facade was built from it: device,
// inode, size and modification time in nanoseconds, as os.stat gives them;
// `found` is false where it could not be read.
struct FileIdentity {
  bool found = false;
  unsigned long long device = 0, inode = 0;
  long long size = 0, mtime_ns = 0;
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  struct stat info;
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return identity;
  identity.found = true;
  identity.device = static_cast<unsigned long long>(info.st_dev);
  identity.inode = static_cast<unsigned long long>(info.st_ino);
  identity.size = static_cast<long long>(info.st_size);
  identity.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                      static_cast<long long>(info.st_mtim.tv_nsec);
  return identity;
}

// The deleter of a facade's holder, carrying the paths it was built from,
// the identities of their files at that time (one per non-empty piece of
// the user dictionary list), so that an unpickled copy made after the
// files changed is built afresh rather than taken from this one, and the
// strs of its dictionary words, which go with the facade.
struct JiebaSource {
  std::array<std::string, 5> paths;
  std::array<std::vector<FileIdentity>, 5> identities;
  std::shared_ptr<WordStrsByThread> strs;
  void operator()(Jieba* jieba) {
    delete jieba;
    strs.reset();
  }
};

std::vector<FileIdentity> IdentitiesOf(const std::string& path, const char* separators) {
  std::vector<FileIdentity> identities;
  if (separators == nullptr) {
    identities.push_back(IdentityOf(path));
    return identities;
  }
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string::npos) end = path.size();
    if (end > start) identities.push_back(IdentityOf(path.substr(start, end - start)));
    start = end + 1;
  }
  return identities;
}

py::object IdentityObject(const FileIdentity& identity) {
  if (!identity.found) return py::none();
  return py::make_tuple(identity.device, identity.inode, identity.size, identity.mtime_ns);
}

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

// The identities in the form lumotext._origin compares them: one per
// path, a tuple of them for the user dictionaries.
py::tuple Identities(py::handle self) {
  const JiebaSource* source = SourceOf(self);
  if (source == nullptr) throw py::type_error("Jieba.__init__() was not called on this object");
  py::tuple identities(source->identities.size());
  for (size_t i = 0; i < source->identities.size(); ++i) {
    const std::vector<FileIdentity>& files = source->identities[i];
    if (i == 2) {
      py::tuple pieces(files.size());
      for (size_t j = 0; j < files.size(); ++j) pieces[j] = IdentityObject(files[j]);
      identities[i] = pieces;
    } else {
      identities[i] = IdentityObject(files.at(0));
    }
  }
  return identities;
}

py::object Origin(const char* name) {
  return py::module_::import("lumotext._origin").attr(name);
}

}  // namespace

std::shared_ptr<Jieba> MakeJieba(const std::string& dict_path, const std::string& hmm_path,
                                 const std::string& user_dict_path, const std::string& idf_path,
                                 const std::string& stop_word_path,
                                 const std::string& image_path) {
  const std::string cwd = CurrentDirectory();
  // Taken before the files are read: a file changed during the load then
  // shows as changed.
  JiebaSource source{{Absolute(dict_path, cwd, ""), Absolute(hmm_path, cwd, ""),
                      Absolute(user_dict_path, cwd, "|;"), Absolute(idf_path, cwd, ""),
                      Absolute(stop_word_path, cwd, "")},
                     {IdentitiesOf(dict_path, nullptr), IdentitiesOf(hmm_path, nullptr),
                      IdentitiesOf(user_dict_path, "|;"), IdentitiesOf(idf_path, nullptr),
                      IdentitiesOf(stop_word_path, nullptr)},
                     nullptr};
  std::unique_ptr<Jieba> jieba(
      new Jieba(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path, image_path));
#ifdef __GLIBC__
  // The load's working storage, freed now, goes back to the system rather
  // than stay with the process: the helper threads that read the files
  // leave it spread over their heaps.
  malloc_trim(0);
#endif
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
  InitOnce<Jieba>(cls, "__init__", "Jieba.__init__() was already called on this object");
  cls.def("__reduce__",
          [](py::object self) {
            return Origin("reduce_jieba")(self, Paths(self), Identities(self));
          },
          R"doc(Pickles as where the data came from: the load_default call, or the five paths.)doc")
      .def("__repr__",
           [](py::object self) -> py::object {
             if (SourceOf(self) == nullptr) return py::str("<pylumotext.Jieba not initialised>");
             return Origin("repr_jieba")(self, Paths(self));
           },
           R"doc(<pylumotext.Jieba default data, ...> or <pylumotext.Jieba dict_path=... ...>)doc")
      .def_static(
          "_with_image",
          [](const FsPath& image_path, const FsPath& dict_path, const FsPath& hmm_path,
             const FsPath& user_dict_path, const FsPath& idf_path, const FsPath& stop_word_path) {
            return MakeJieba(dict_path.bytes, hmm_path.bytes, user_dict_path.bytes, idf_path.bytes,
                             stop_word_path.bytes, image_path.bytes);
          },
          py::arg("image_path"), py::arg("dict_path"), py::arg("hmm_path"),
          py::arg("user_dict_path"), py::arg("idf_path"), py::arg("stop_word_path"),
          R"doc(Jieba(dict_path, ...), the dictionary and the HMM taken from the data image at
image_path while it matches the files (lumotext.load_default's load).)doc")
      // The facade is read-only: a copy may be the object itself.
      .def("__copy__", [](py::object self) { return self; }, R"doc(The Jieba itself: it never changes.)doc")
      .def(
          "__deepcopy__", [](py::object self, py::handle) { return self; }, py::arg("memo"),
          R"doc(The Jieba itself: it never changes.

:param memo: the copy module's memo, unused.)doc");
}

}  // namespace lumo::typing::text::pybind
