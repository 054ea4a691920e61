// The Python module `quorlin`: run_cli and main run the command once with a
// list of arguments (or the process's own) and return None or the exit
// status; format_text formats a text in memory. This is the only file that
// touches Python objects. It keeps to the limited API of Python 3.10, so
// that one build serves every later version.
#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#include <Python.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "src/cli/cli.h"

namespace {

// The interpreter that first imported the module, and the module it got. The
// module keeps process-wide state (the worker pool, PELLWICK_DIR), so it
// serves one interpreter only.
std::int64_t module_interpreter = -1;
PyObject* module_object = nullptr;

// Raised when a run is aborted by a failure that is not a user error (a bug,
// out of memory). It derives from BaseException so that `except Exception`
// around run_cli does not swallow it.
PyObject* internal_error = nullptr;

// Raised by format_text: a text the tokenizer refuses, settings the reader
// refuses. Both are ValueErrors.
PyObject* format_error = nullptr;
PyObject* settings_error = nullptr;

// A reference that is dropped on every way out of a scope.
class Ref {
 public:
  explicit Ref(PyObject* object = nullptr) noexcept : object_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }
  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  void reset(PyObject* object) noexcept { Py_XDECREF(std::exchange(object_, object)); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_;
};

// Releases the interpreter lock for its lifetime. Destroyed while an
// exception unwinds too, so the lock is always back before Python is touched
// again.
class LockReleased {
 public:
  LockReleased() noexcept : state_(PyEval_SaveThread()) {}
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;
  ~LockReleased() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// The process's own arguments as the kernel kept them, without the first.
// Returns false with an OSError set when they cannot be read.
bool process_arguments(std::vector<std::string>& out) {
  common::Result<std::string, common::ErrorRecord> read =
      file_safety::read_file("/proc/self/cmdline");
  if (!read) {
    errno = read.error().system_error();
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, "/proc/self/cmdline");
    return false;
  }
  const std::string& bytes = read.value();

  // Every argument ends with a NUL byte.
  std::string_view rest(bytes);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view argument = rest.substr(0, end);
    // The bytes themselves: a path is opened by them (its display text,
    // with U+FFFD, could name another file).
    if (!first) out.emplace_back(argument);
    first = false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

// The deallocator that every class defined in Python shares, read from a
// class made for it when the module is created.
void* python_class_dealloc = nullptr;

// The name of the type of `object` as the interpreter's own messages give
// it, or null with an exception set. The limited API hides that name: a
// class defined in Python is known by its __name__; a type defined in C by
// its module, a dot and its __name__ ("builtins" apart), the two halves its
// __module__ and __name__ are cut from.
PyObject* type_name(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  if ((PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) != 0 &&
      PyType_GetSlot(type, Py_tp_dealloc) == python_class_dealloc) {
    return name.release();
  }
  Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    return name.release();
  }
  if (!PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "builtins") == 0) {
    return name.release();
  }
  return PyUnicode_FromFormat("%U.%U", module.get(), name.get());
}

// Sets a TypeError "'<type name of object>' object <what>".
void type_error(PyObject* object, const char* what) {
  Ref name(type_name(object));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%.200U' object %s", name.get(), what);
}

// Converts a sequence of str into owned UTF-8 texts. Returns false with an
// exception set; a TypeError is later wrapped by the caller.
bool sequence_arguments(PyObject* args, std::vector<std::string>& out) {
  if (PyUnicode_Check(args)) {
    PyErr_SetString(PyExc_TypeError,
                    "a str cannot be taken as the argument list; pass a sequence of str "
                    "such as ['src']");
    return false;
  }
  if (!PySequence_Check(args)) {
    type_error(args, "cannot be converted to a sequence");
    return false;
  }
  Ref iterator(PyObject_GetIter(args));
  if (!iterator) return false;
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) return !PyErr_Occurred();
    if (!PyUnicode_Check(item.get())) {
      type_error(item.get(), "cannot be converted to a string");
      return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (text == nullptr) return false;
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
}

// Replaces the TypeError being raised by "argument 'args': <its message>",
// with the first one as the cause.
void wrap_type_error() {
  // PyErr_GetRaisedException is not in the limited API of 3.10.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref cause_type(type);
  Ref cause(value);
  Ref cause_traceback(traceback);
  if (cause && cause_traceback &&
      PyException_SetTraceback(cause.get(), cause_traceback.get()) < 0) {
    return;
  }
  if (!cause) return;
  Ref message(PyUnicode_FromFormat("argument 'args': %S", cause.get()));
  if (!message) return;
  Ref wrapper(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!wrapper) return;
  // PyException_SetCause takes over the reference it is given.
  PyException_SetCause(wrapper.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, wrapper.get());
}

// The argument list for the driver, read with the lock held.
bool argument_list(PyObject* args, std::vector<std::string>& out) {
  if (args == nullptr || args == Py_None) return process_arguments(out);
  if (sequence_arguments(args, out)) return true;
  if (PyErr_ExceptionMatches(PyExc_TypeError)) wrap_type_error();
  return false;
}

// Raises the internal-failure exception for a failure that escaped a run.
void raise_internal_error(const std::exception_ptr& failure) {
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      PyErr_SetString(internal_error, common::display_text(std::string_view(error.what())).c_str());
    } catch (...) {
      PyErr_SetString(internal_error, "a run of quorlin ended with an unknown internal failure");
    }
  } catch (...) {
    // Building the message itself failed: memory is short.
    PyErr_NoMemory();
  }
}

// The one optional parameter `args` of run_cli and main, by position or by
// keyword. Returns false with a TypeError set.
bool args_parameter(const char* function, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** value) {
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes from 0 to 1 positional arguments but %zd were given",
                 function, nargs);
    return false;
  }
  *value = nargs == 1 ? args[0] : nullptr;
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  if (keywords < 0) return false;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GetItem(kwnames, i);  // borrowed
    if (name == nullptr) return false;
    if (PyUnicode_CompareWithASCIIString(name, "args") != 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, name);
      return false;
    }
    if (*value != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument 'args'", function);
      return false;
    }
    *value = args[nargs + i];
  }
  return true;
}

// Runs the command once. Returns false with an exception set; otherwise
// `status` is the command's exit status.
bool run_command(PyObject* value, int& status) {
  std::exception_ptr failure;
  try {
    std::vector<std::string> arguments;
    if (!argument_list(value, arguments)) return false;
    try {
      // The whole run, workers included, goes on without the lock so that
      // other Python threads keep running; no Python object is touched here.
      LockReleased unlocked;
      status = quorlin::cli::main(std::move(arguments));
    } catch (...) {
      failure = std::current_exception();
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  } catch (...) {
    // Converting the arguments failed outside Python (the lock was held).
    failure = std::current_exception();
  }
  if (failure) {
    // The lock is held again here: LockReleased has been destroyed.
    raise_internal_error(failure);
    return false;
  }
  return true;
}

PyObject* run_cli(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  PyObject* value = nullptr;
  if (!args_parameter("run_cli", args, nargs, kwnames, &value)) return nullptr;
  int status = 0;
  if (!run_command(value, status)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* run_main(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  PyObject* value = nullptr;
  if (!args_parameter("main", args, nargs, kwnames, &value)) return nullptr;
  int status = 0;
  if (!run_command(value, status)) return nullptr;
  return PyLong_FromLong(status);
}

// Sets attribute `name` of `object` to a new reference, which it drops.
bool set_attribute(PyObject* object, const char* name, PyObject* value) {
  Ref held(value);
  return held && PyObject_SetAttrString(object, name, held.get()) == 0;
}

// Raises `type` with `text` as its argument and as its `message`, and with
// the attributes that `fill` sets. The raise itself may fail (memory): then
// that failure is what is set.
template <class Fill>
void raise_with_message(PyObject* type, const std::string& text, const std::string& message,
                        Fill fill) {
  Ref argument(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!argument) return;
  Ref error(PyObject_CallFunctionObjArgs(type, argument.get(), nullptr));
  if (!error) return;
  if (!set_attribute(
          error.get(), "message",
          PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())))) {
    return;
  }
  if (!fill(error.get())) return;
  PyErr_SetObject(type, error.get());
}

void raise_text_error(const quorlin::cli::TextError& failure) {
  if (failure.settings_refused) {
    raise_with_message(settings_error, failure.text(), failure.message,
                       [](PyObject*) { return true; });
    return;
  }
  raise_with_message(format_error, failure.text(), failure.message, [&](PyObject* error) {
    // A failure without a place in the text has None for both.
    const auto place = [&](std::uint32_t value) {
      return failure.line == 0 ? Py_NewRef(Py_None) : PyLong_FromUnsignedLong(value);
    };
    return set_attribute(error, "line", place(failure.line)) &&
           set_attribute(error, "column", place(failure.column));
  });
}

// The UTF-8 text of a str. Returns false with an exception set.
bool utf8_of(PyObject* text, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

// One value of a settings mapping. A sequence keeps its items one level
// deep, which is all that the keyword lists look at. Returns false with an
// exception set.
bool settings_value(PyObject* object, PyObject* key, bool with_items,
                    quorlin::cli::SettingsValue& out) {
  using Kind = quorlin::cli::SettingsValue::Kind;
  if (object == Py_None) {
    out.kind = Kind::null;
  } else if (PyBool_Check(object)) {
    out.kind = Kind::boolean;
    out.boolean = object == Py_True;
  } else if (PyLong_Check(object)) {
    out.kind = Kind::integer;
    Ref digits(PyObject_Str(object));
    if (!digits || !utf8_of(digits.get(), out.text)) return false;
  } else if (PyFloat_Check(object)) {
    out.kind = Kind::floating;
    out.floating = PyFloat_AsDouble(object);
  } else if (PyUnicode_Check(object)) {
    out.kind = Kind::text;
    if (!utf8_of(object, out.text)) return false;
  } else if (PyList_Check(object) || PyTuple_Check(object) || PyAnySet_Check(object)) {
    out.kind = Kind::sequence;
    if (!with_items) return true;
    Ref iterator(PyObject_GetIter(object));
    if (!iterator) return false;
    while (Ref item{PyIter_Next(iterator.get())}) {
      out.items.emplace_back();
      if (!settings_value(item.get(), key, false, out.items.back())) return false;
    }
    return !PyErr_Occurred();
  } else if (PyDict_Check(object)) {
    out.kind = Kind::map;
    if (!with_items) return true;
    // The pattern -> database map of `databases`, in the dict's order.
    PyObject* item_key = nullptr;  // borrowed, as is item_value
    PyObject* item_value = nullptr;
    for (Py_ssize_t at = 0; PyDict_Next(object, &at, &item_key, &item_value);) {
      if (!PyUnicode_Check(item_key)) {
        Ref name(type_name(item_key));
        if (name) PyErr_Format(PyExc_TypeError, "settings: keys must be str, not '%U'", name.get());
        return false;
      }
      out.keys.emplace_back();
      if (!utf8_of(item_key, out.keys.back())) return false;
      out.items.emplace_back();
      if (!settings_value(item_value, key, false, out.items.back())) return false;
    }
  } else {
    Ref name(type_name(object));
    if (name) {
      PyErr_Format(PyExc_TypeError,
                   "settings: the value of %R is a '%U', which a settings file cannot hold", key,
                   name.get());
    }
    return false;
  }
  return true;
}

// The members of a settings mapping, in its order: its size, its keys, then
// the value of each key, so that a mapping needs no more than len(), keys()
// and [] (what dict() asks of one). What the mapping's own methods raise
// comes through unchanged. Returns false with an exception set.
bool settings_members(PyObject* mapping,
                      std::vector<std::pair<std::string, quorlin::cli::SettingsValue>>& out) {
  const Py_ssize_t size = PyMapping_Size(mapping);
  if (size < 0) return false;
  Ref keys(PyMapping_Keys(mapping));
  if (!keys) return false;
  const Py_ssize_t count = PyList_Size(keys.get());
  if (count < 0) return false;
  out.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* key = PyList_GetItem(keys.get(), i);  // borrowed
    if (key == nullptr) return false;
    if (!PyUnicode_Check(key)) {
      Ref name(type_name(key));
      if (name) PyErr_Format(PyExc_TypeError, "settings: keys must be str, not '%U'", name.get());
      return false;
    }
    Ref value(PyObject_GetItem(mapping, key));
    if (!value) return false;
    out.emplace_back();
    if (!utf8_of(key, out.back().first)) return false;
    if (!settings_value(value.get(), key, true, out.back().second)) return false;
  }
  return true;
}

// Whether `object` is a mapping as dict() tells one: a dict, or an object
// with [] and keys() (a collections.abc.Mapping, say). A class that defines
// [] looks like a sequence as well, so that test alone would refuse it.
bool is_mapping(PyObject* object) {
  return PyDict_Check(object) ||
         (PyMapping_Check(object) && PyObject_HasAttrString(object, "keys") == 1);
}

// The file system form of a path (str, bytes or os.PathLike). Returns false
// with an exception set.
bool path_bytes(PyObject* path, std::string& out) {
  Ref fspath(PyOS_FSPath(path));
  if (!fspath) return false;
  Ref bytes;
  if (PyUnicode_Check(fspath.get())) {
    bytes.reset(PyUnicode_EncodeFSDefault(fspath.get()));
  } else {
    bytes.reset(Py_NewRef(fspath.get()));
  }
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

// Reads the `settings` argument with the lock held. Returns false with an
// exception set.
bool settings_request(PyObject* settings, quorlin::cli::TextSettings& out) {
  using Source = quorlin::cli::TextSettings::Source;
  if (settings == nullptr || settings == Py_None) return true;
  if (PyUnicode_Check(settings) || PyBytes_Check(settings) ||
      PyObject_HasAttrString(settings, "__fspath__")) {
    out.source = Source::file;
    return path_bytes(settings, out.path);
  }
  if (is_mapping(settings)) {
    out.source = Source::members;
    return settings_members(settings, out.members);
  }
  Ref name(type_name(settings));
  if (name) {
    PyErr_Format(PyExc_TypeError,
                 "format_text() argument 'settings' must be None, a path or a mapping, not '%U'",
                 name.get());
  }
  return false;
}

PyObject* format_text(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  if (nargs > 2) {
    PyErr_Format(PyExc_TypeError,
                 "format_text() takes from 1 to 2 positional arguments but %zd were given", nargs);
    return nullptr;
  }
  // `path` is keyword-only.
  PyObject* values[3] = {nargs > 0 ? args[0] : nullptr, nargs > 1 ? args[1] : nullptr, nullptr};
  static const char* const names[3] = {"text", "settings", "path"};
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GetItem(kwnames, i);  // borrowed
    if (name == nullptr) return nullptr;
    int slot = -1;
    for (int k = 0; k < 3; ++k) {
      if (PyUnicode_CompareWithASCIIString(name, names[k]) == 0) slot = k;
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "format_text() got an unexpected keyword argument '%U'", name);
      return nullptr;
    }
    if (values[slot] != nullptr) {
      PyErr_Format(PyExc_TypeError, "format_text() got multiple values for argument '%s'",
                   names[slot]);
      return nullptr;
    }
    values[slot] = args[nargs + i];
  }
  PyObject* text = values[0];
  if (text == nullptr) {
    PyErr_SetString(PyExc_TypeError, "format_text() missing required argument 'text' (pos 1)");
    return nullptr;
  }
  if (!PyUnicode_Check(text)) {
    Ref name(type_name(text));
    if (name) {
      PyErr_Format(PyExc_TypeError, "format_text() argument 'text' must be str, not '%U'",
                   name.get());
    }
    return nullptr;
  }

  std::exception_ptr failure;
  try {
    Py_ssize_t size = 0;
    // The UTF-8 form is kept by the str, which the caller's frame holds for
    // the whole call: it is read in place, without the lock, and not copied.
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return nullptr;
    quorlin::cli::TextSettings request;
    if (!settings_request(values[1], request)) return nullptr;
    if (values[2] != nullptr && values[2] != Py_None) {
      if (!path_bytes(values[2], request.file_path.emplace())) return nullptr;
    }
    // Each thread formats into storage of its own that it keeps from call to
    // call, so that the memory of a large text is not mapped and cleared anew
    // for each call; past a size, it is given back after the call.
    thread_local std::string storage;
    common::Result<std::string_view, quorlin::cli::TextError> formatted{std::string_view()};
    {
      // Many threads may format at once; nothing here touches a Python object.
      LockReleased unlocked;
      formatted = quorlin::cli::format_text(std::string_view(data, static_cast<std::size_t>(size)),
                                            request, storage);
    }
    if (!formatted) {
      raise_text_error(formatted.error());
      return nullptr;
    }
    const std::string_view out = formatted.value();
    PyObject* result = PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    quorlin::cli::trim_kept_storage(storage);
    return result;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    failure = std::current_exception();
  }
  // The lock is held again here: LockReleased has been destroyed.
  raise_internal_error(failure);
  return nullptr;
}

PyMethodDef run_cli_def = {
    "run_cli",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_cli)),
    METH_FASTCALL | METH_KEYWORDS,
    "run_cli(args=None)\n--\n\n",
};

PyMethodDef main_def = {
    "main",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_main)),
    METH_FASTCALL | METH_KEYWORDS,
    "main(args=None)\n--\n\n"
    "Runs the quorlin command once, as run_cli does, and returns its exit status:\n"
    "0 when it did what it was asked, 1 when the set-up failed, the settings were\n"
    "refused, a file failed, or (--check, --diff) a file would change.",
};

PyMethodDef format_text_def = {
    "format_text",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(format_text)),
    METH_FASTCALL | METH_KEYWORDS,
    "format_text(text, settings=None, *, path=None)\n--\n\n"
    "Returns `text` formatted. `settings` is None (the defaults), the path of a\n"
    "settings file or of a folder holding settings.json (read, never written), or\n"
    "a mapping with the keys of the settings file. `path`, the file the text is\n"
    "of, chooses the database by the settings' `databases`. Raises FormatError\n"
    "for a text the tokenizer refuses and SettingsError for refused settings.",
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quorlin",  // m_name
    "",         // m_doc
    0,          // m_size
    nullptr,    // m_methods: run_cli is added by the initialiser
    nullptr,    // m_slots
    nullptr,    // m_traverse
    nullptr,    // m_clear
    nullptr,    // m_free
};

// A ValueError subclass of the module, made once per process.
bool make_value_error(PyObject*& type, const char* name, const char* doc) {
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(name, doc, PyExc_ValueError, nullptr);
  }
  return type != nullptr;
}

// Adds a function of the module and its name in __all__.
bool add_function(PyObject* module, PyObject* module_name, PyObject* all, PyMethodDef* def) {
  Ref function(PyCMethod_New(def, module, module_name, nullptr));
  if (!function) return false;
  Ref entry(PyUnicode_FromString(def->ml_name));
  if (!entry || PyList_Append(all, entry.get()) < 0) return false;
  return PyModule_AddObjectRef(module, def->ml_name, function.get()) == 0;
}

// Adds the functions, __all__ and the exception types to a new module.
bool initialise(PyObject* module) {
  if (internal_error == nullptr) {
    internal_error = PyErr_NewExceptionWithDoc(
        "quorlin.InternalError",
        "A run of quorlin was aborted by a failure that is not a user error.", PyExc_BaseException,
        nullptr);
    if (internal_error == nullptr) return false;
  }
  if (!make_value_error(format_error, "quorlin.FormatError",
                        "format_text could not format the text: `message` says why, `line` and "
                        "`column` (from 1) where.") ||
      !make_value_error(settings_error, "quorlin.SettingsError",
                        "format_text refused the settings: `message` is the reader's message.")) {
    return false;
  }
  if (PyModule_AddObjectRef(module, "InternalError", internal_error) < 0 ||
      PyModule_AddObjectRef(module, "FormatError", format_error) < 0 ||
      PyModule_AddObjectRef(module, "SettingsError", settings_error) < 0) {
    return false;
  }
  if (python_class_dealloc == nullptr) {
    Ref probe(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O){}", "probe",
                                    reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    if (!probe) return false;
    python_class_dealloc =
        PyType_GetSlot(reinterpret_cast<PyTypeObject*>(probe.get()), Py_tp_dealloc);
    if (python_class_dealloc == nullptr) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_ImportError, "quorlin: a class without a deallocator");
      return false;
    }
  }

  const char* name = PyModule_GetName(module);
  if (name == nullptr) return false;
  Ref module_name(PyUnicode_FromString(name));
  if (!module_name) return false;

  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all.reset(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "quorlin.__all__ must be a list");
    return false;
  }
  for (PyMethodDef* def : {&run_cli_def, &main_def, &format_text_def}) {
    if (!add_function(module, module_name.get(), all.get(), def)) return false;
  }
  for (const char* type_name : {"FormatError", "SettingsError"}) {
    Ref entry(PyUnicode_FromString(type_name));
    if (!entry || PyList_Append(all.get(), entry.get()) < 0) return false;
  }
  return true;
}

}  // namespace

PyMODINIT_FUNC PyInit_quorlin(void) {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (module_interpreter == -1) {
    module_interpreter = interpreter;
  } else if (module_interpreter != interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "quorlin can be imported by one interpreter per process only; "
                    "sub-interpreters are not supported");
    return nullptr;
  }
  if (module_object != nullptr) return Py_NewRef(module_object);

  Ref module(PyModule_Create2(&module_def, 1013));
  if (!module) return nullptr;
  if (!initialise(module.get())) return nullptr;
  module_object = Py_NewRef(module.get());
  return module.release();
}
