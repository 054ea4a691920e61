// The Python module `quorlin`: one function, run_cli, which runs the command
// once with a list of arguments (or the process's own) and returns None.
// This is the only file that touches Python objects.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"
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
  std::string bytes;
  int fd;
  do {
    fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, "/proc/self/cmdline");
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, "/proc/self/cmdline");
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);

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
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to a sequence",
                 Py_TYPE(args)->tp_name);
    return false;
  }
  Ref iterator(PyObject_GetIter(args));
  if (!iterator) return false;
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) return !PyErr_Occurred();
    if (!PyUnicode_Check(item.get())) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to a string",
                   Py_TYPE(item.get())->tp_name);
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
#if PY_VERSION_HEX >= 0x030C0000
  Ref cause(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref cause_type(type);
  Ref cause(value);
  Ref cause_traceback(traceback);
  if (cause && cause_traceback && PyException_SetTraceback(cause.get(), cause_traceback.get()) < 0) {
    return;
  }
#endif
  if (!cause) return;
  Ref message(PyUnicode_FromFormat("argument 'args': %S", cause.get()));
  if (!message) return;
  Ref wrapper(PyObject_CallOneArg(PyExc_TypeError, message.get()));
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
      PyErr_SetString(internal_error, quorlin::display_text(std::string_view(error.what())).c_str());
    } catch (...) {
      PyErr_SetString(internal_error, "a run of quorlin ended with an unknown internal failure");
    }
  } catch (...) {
    // Building the message itself failed: memory is short.
    PyErr_NoMemory();
  }
}

PyObject* run_cli(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError,
                 "run_cli() takes from 0 to 1 positional arguments but %zd were given", nargs);
    return nullptr;
  }
  PyObject* value = nargs == 1 ? args[0] : nullptr;
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    if (PyUnicode_CompareWithASCIIString(name, "args") != 0) {
      PyErr_Format(PyExc_TypeError, "run_cli() got an unexpected keyword argument '%U'", name);
      return nullptr;
    }
    if (value != nullptr) {
      PyErr_SetString(PyExc_TypeError, "run_cli() got multiple values for argument 'args'");
      return nullptr;
    }
    value = args[nargs + i];
  }

  std::exception_ptr failure;
  try {
    std::vector<std::string> arguments;
    if (!argument_list(value, arguments)) return nullptr;
    try {
      // The whole run, workers included, goes on without the lock so that
      // other Python threads keep running; no Python object is touched here.
      LockReleased unlocked;
      quorlin::cli::main(std::move(arguments));
    } catch (...) {
      failure = std::current_exception();
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    // Converting the arguments failed outside Python (the lock was held).
    failure = std::current_exception();
  }
  if (failure) {
    // The lock is held again here: LockReleased has been destroyed.
    raise_internal_error(failure);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef run_cli_def = {
    "run_cli",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_cli)),
    METH_FASTCALL | METH_KEYWORDS,
    "run_cli(args=None)\n--\n\n",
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

// Adds run_cli, __all__ and InternalError to a new module.
bool initialise(PyObject* module) {
  if (internal_error == nullptr) {
    internal_error = PyErr_NewExceptionWithDoc(
        "quorlin.InternalError",
        "A run of quorlin was aborted by a failure that is not a user error.",
        PyExc_BaseException, nullptr);
    if (internal_error == nullptr) return false;
  }
  if (PyModule_AddObjectRef(module, "InternalError", internal_error) < 0) return false;

  const char* name = PyModule_GetName(module);
  if (name == nullptr) return false;
  Ref module_name(PyUnicode_FromString(name));
  if (!module_name) return false;
  Ref function(PyCMethod_New(&run_cli_def, module, module_name.get(), nullptr));
  if (!function) return false;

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
  Ref entry(PyUnicode_FromString("run_cli"));
  if (!entry || PyList_Append(all.get(), entry.get()) < 0) return false;
  return PyModule_AddObjectRef(module, "run_cli", function.get()) == 0;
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
