#!/usr/bin/env python3
"""The build's checks of the pure rooms (see cmake/Salas.cmake).

  salas.py cabeceras ROOM.json -- COMPILER ARGS...
      Compiles as asked, with -H added, and fails (removing the object) when a file of the project
      in the translation unit includes a header the room may not see: anything but the allowed
      standard headers, the headers of the pure rooms it links and its seams.

  salas.py simbolos ROOM.json NM
      Fails (removing the archive) when the room's archive leaves undefined a symbol that is neither
      defined in the pure rooms it links or the seams it lists nor in the allowed run time.
"""
import json
import os
import re
import subprocess
import sys

# Standard headers a pure room may include. Left out: threads and their waits (thread, future,
# stop_token, latch, barrier, semaphore), streams and files (iostream, fstream, sstream, istream,
# ostream, iosfwd, ios, streambuf, iomanip), the locale and the C library's process facilities
# (locale, clocale, codecvt, regex, csignal, csetjmp, ctime, cerrno), parallel algorithms (execution).
CABECERAS_ESTANDAR = set("""
algorithm any array atomic bit bitset charconv chrono compare complex concepts condition_variable
coroutine deque exception filesystem forward_list functional initializer_list iterator limits list
map memory memory_resource mutex new numbers numeric optional queue random ranges ratio
scoped_allocator set shared_mutex source_location span stack stdexcept string string_view
system_error tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
variant vector version
cassert cctype cfloat cinttypes climits cmath cstdarg cstddef cstdint cstdio cstdlib cstring
""".split())

# Undefined symbols (demangled) a pure room's archive may leave to the C and C++ run time. Files,
# processes, the environment, clocks, threads and devices are not here: a pure room gets them
# through the seams it is handed.
SIMBOLOS_PERMITIDOS = [
    # the language: memory, exceptions, static initialisation, type information
    r"operator (new|delete)(\[\])?\(.*",
    r"__cxa_\w+", r"__cxxabiv1::.*", r"_Unwind_\w+", r"__gxx_personality_v0", r"__dso_handle",
    r"__dynamic_cast", r"__stack_chk_fail", r"__gxx_personality_seh0", r"std::type_info::operator==\(.*",
    r"___chkstk_ms", r"atexit", r"__tls_get_addr", r"_GLOBAL_OFFSET_TABLE_",
    r"(typeinfo|typeinfo name|vtable|VTT) for (std|__cxxabiv1|__gnu_cxx)::.*",
    r"__assert_fail", r"std::__glibcxx_assert_fail\(.*", r"__libc_single_threaded",
    # the compiler's arithmetic helpers
    r"__(popcount|parity|clz|ctz|ffs|bswap)[sdt]i2", r"__(mul|div)[sdxt]c3", r"__u?(div|mod)ti3",
    # memory and strings of the C library (clang turns an equality memcmp into bcmp); number
    # conversions report range through errno
    r"(memcpy|memmove|memset|memcmp|bcmp|memchr|memrchr|strlen|strnlen|strcmp|strncmp|strchr|strrchr"
    r"|strstr|strspn|strcspn|strpbrk|strcpy|strncpy|strcat|strncat|malloc|calloc|realloc|free"
    r"|aligned_alloc|posix_memalign)",
    r"__(memcpy|memmove|memset|strcpy|strncpy|sprintf|snprintf|vsprintf|vsnprintf)_chk",
    r"(snprintf|vsnprintf|sprintf|vsprintf|sscanf|__isoc99_sscanf|__isoc23_sscanf)",
    r"(__isoc23_)?(strtod|strtof|strtold|strtol|strtoll|strtoul|strtoull|strtoimax|strtoumax)",
    r"(atoi|atol|atoll|atof)", r"__errno_location", r"_errno",
    r"(isalnum|isalpha|isdigit|isspace|isupper|islower|isxdigit|ispunct|isprint|iscntrl|isgraph"
    r"|toupper|tolower)", r"__ctype_(b|tolower|toupper)_loc",
    r"localeconv",  # nlohmann/json reads the decimal point
    # maths
    r"(sqrt|cbrt|hypot|pow|exp|exp2|expm1|log|log2|log10|log1p|sin|cos|tan|sincos|asin|acos|atan"
    r"|atan2|sinh|cosh|tanh|asinh|acosh|atanh|fmod|remainder|remquo|floor|ceil|round|lround"
    r"|llround|trunc|nearbyint|rint|lrint|llrint|fabs|fmin|fmax|fdim|fma|copysign|frexp|ldexp"
    r"|scalbn|modf|erf|erfc|tgamma|lgamma|nextafter|ilogb|logb)[fl]?",
    # the standard library: errors and exceptions
    r"std::__throw_\w+\(.*",
    r"std::(exception|bad_alloc|bad_cast|bad_typeid|bad_function_call|bad_optional_access"
    r"|bad_variant_access|bad_array_new_length|bad_weak_ptr|logic_error|domain_error"
    r"|invalid_argument|length_error|out_of_range|runtime_error|range_error|overflow_error"
    r"|underflow_error|system_error|nested_exception|filesystem::(__cxx11::)?filesystem_error)::.*",
    r"std::(terminate|uncaught_exceptions|current_exception|rethrow_exception)\(.*",
    r"std::__exception_ptr::.*", r"std::(_V2::)?(system_category|generic_category)\(\)",
    r"std::(_V2::)?error_category::.*", r"std::error_code::.*", r"std::nothrow",
    # containers, strings, conversions, shared ownership
    r"std::(_Hash_bytes|_Fnv_hash_bytes)\(.*", r"std::_Rb_tree_\w+\(.*",
    r"std::__detail::(_Prime_rehash_policy|_List_node_base)::.*", r"std::__cxx11::_List_node_base::.*",
    r"std::_Sp_make_shared_tag::.*", r"std::_Sp_locker::.*",
    r"std::(__cxx11::)?basic_string<.*", r"std::allocator<(char|wchar_t)>::.*",
    r"std::(to_chars|from_chars)\(.*",
    # paths as values (the file system itself is reached through the file seam)
    r"std::filesystem::(__cxx11::)?path::.*", r"std::filesystem::(__cxx11::)?hash_value\(.*",
    # and their conversions where the system's paths are wide (Windows)
    r"std::(__)?codecvt\w*<.*",
    # locks, atomics, once, condition variables
    r"pthread_(mutex_(lock|unlock|trylock|init|destroy)|rwlock_\w+|cond_\w+|once)",
    r"std::(_V2::)?condition_variable(_any)?::.*", r"std::(recursive_)?(timed_)?mutex::.*",
    r"std::__atomic_futex_unsigned_base::.*", r"std::(__once_callable|__once_call|__once_proxy)",
    r"__atomic_\w+",
    # nlohmann/json's template instances
    r"nlohmann::.*",
    # sanitizers and the fuzzer's coverage
    r"_{2,3}(asan|ubsan|tsan|lsan|msan|sanitizer|sancov)_.*", r"__(start|stop)___sancov_\w+",
]
PERMITIDO = re.compile("|".join(f"(?:{p})" for p in SIMBOLOS_PERMITIDOS))


def del_run_time(simbolo):
    """Whether the symbol is of the allowed run time. mingw-w64 reaches the C library's functions
    through import thunks (__imp_) and its own versions (__mingw_): the same functions."""
    simbolo = re.sub(r"^__imp_", "", simbolo)
    return PERMITIDO.fullmatch(simbolo) or PERMITIDO.fullmatch(re.sub(r"^__mingw_", "", simbolo))


def descripciones(ruta):
    """The room described at `ruta` and every room it links, by name."""
    carpeta = os.path.dirname(ruta)
    vistas = {}
    pendientes = [os.path.basename(ruta)[:-len(".json")]]
    while pendientes:
        nombre = pendientes.pop()
        if nombre in vistas:
            continue
        archivo = os.path.join(carpeta, nombre + ".json")
        if not os.path.exists(archivo):
            continue  # not a room (an outside library)
        with open(archivo, encoding="utf-8") as f:
            vistas[nombre] = json.load(f)
        pendientes.extend(vistas[nombre]["salas"])
    return vistas


def dentro(ruta, carpeta):
    return ruta == carpeta or ruta.startswith(carpeta + os.sep)


def argumento(args, opcion):
    for i, a in enumerate(args[:-1]):
        if a == opcion:
            return args[i + 1]
    return None


def cabeceras(descripcion, orden):
    salas = descripciones(descripcion)
    sala = salas[os.path.basename(descripcion)[:-len(".json")]]
    fuentes = os.path.realpath(sala["fuentes"])
    # the folders a file of the translation unit may take headers from: its own and its pure rooms'
    puras = [sala] + [s for n, s in salas.items() if s["pura"] and s is not sala]
    carpetas = [(os.path.realpath(s["carpeta"]), s) for s in puras]
    costuras = {os.path.realpath(c) for c in sala["costuras"]}
    sistema = [os.path.realpath(d) for d in sala["sistema"]]

    proceso = subprocess.run(orden + ["-H"], stderr=subprocess.PIPE)
    arbol = []
    guardas = False
    for linea in proceso.stderr.splitlines(keepends=True):
        m = re.match(rb"(\.+) (.*?)\r?\n?$", linea)
        if m:
            arbol.append((len(m.group(1)), os.fsdecode(m.group(2))))
        elif linea.startswith(b"Multiple include guards may be useful for:"):
            guardas = True
        elif guardas and re.fullmatch(rb"[^\s:]+\r?\n?", linea):
            pass  # gcc's list of headers without guards, part of -H's report
        else:
            sys.stderr.buffer.write(linea)
    sys.stderr.flush()
    if proceso.returncode != 0:
        return proceso.returncode

    principal = argumento(orden, "-c")
    objeto = argumento(orden, "-o")
    if principal is None:
        return 0
    principal = os.path.realpath(principal)

    def sala_de(ruta):
        for carpeta, s in carpetas:
            if dentro(ruta, carpeta):
                return s
        return None

    def corto(ruta):
        return os.path.relpath(ruta, fuentes) if dentro(ruta, fuentes) else ruta

    # clang's -H also names the files its sanitizers read (its own ignore lists in the resource
    # folder, and those of the command line): dependencies, not includes
    listas = {os.path.realpath(a.split("=", 1)[1]) for a in orden
              if re.match(r"-fsanitize-(ignorelist|blacklist)=", a)}

    def no_incluido(ruta):
        return ruta in listas or re.search(r"/clang/[^/]+/share/[^/]+$", ruta) is not None

    fallos = []
    vistos = set()  # (file, header) already reported from the tree
    proyecto = []  # the files of the project in the translation unit
    pila = [principal]
    for nivel, ruta in arbol:
        del pila[nivel:]
        if len(pila) < nivel:
            continue  # a report we cannot place; gcc and clang never give one
        incluye = pila[-1]
        real = os.path.realpath(ruta)
        if nivel == 1 and no_incluido(real):
            continue
        pila.append(real)
        if dentro(real, fuentes):
            proyecto.append((nivel, real))
        if not dentro(incluye, fuentes):
            continue  # what the standard library includes is its own business
        if dentro(real, fuentes):
            if real in costuras or sala_de(real) is not None:
                continue
            motivo = (f"the header {corto(real)} (only its own, those of the pure rooms it links "
                      f"and its seams)")
        else:
            nombres = {os.path.relpath(real, d) for d in sistema if dentro(real, d)}
            duena = sala_de(incluye) or sala
            if nombres & (CABECERAS_ESTANDAR | set(duena["permitidas"])):
                continue
            vistos.update((incluye, n) for n in nombres)
            if nombres:
                motivo = f"<{min(nombres, key=len)}> ({real}), which is not an allowed standard header"
            else:
                motivo = f"{real}, which is neither a standard header nor one of the project"
        cadena = " <- ".join(corto(p) for p in reversed(pila[:-1]))
        fallos.append(f"{principal}: error: the pure room {sala['nombre']} may not include {motivo}"
                      f"; included from {cadena}")
    # A system header already included by the standard library is not reported again when a file
    # of the project includes it too: such includes are read from the text of the files.
    for archivo in dict.fromkeys([principal] + [real for _, real in proyecto]):
        duena = sala_de(archivo) or sala
        try:
            with open(archivo, encoding="utf-8", errors="replace") as f:
                texto = f.read()
        except OSError:
            continue
        for n, linea in enumerate(texto.splitlines(), 1):
            m = re.match(r"\s*#\s*include\s*<([^>]+)>", linea)
            if (m and m.group(1) not in CABECERAS_ESTANDAR | set(duena["permitidas"])
                    and (archivo, m.group(1)) not in vistos):
                fallos.append(f"{archivo}:{n}: error: the pure room {sala['nombre']} may not include "
                              f"<{m.group(1)}>, which is not an allowed standard header")
    for f in dict.fromkeys(fallos):
        print(f, file=sys.stderr)
    if fallos:
        if objeto and os.path.exists(objeto):
            os.remove(objeto)
        return 1
    return 0


def simbolos_nm(nm, archivo, opciones):
    salida = subprocess.run([nm, "-C", *opciones, archivo], stdout=subprocess.PIPE, text=True,
                            errors="replace", check=True).stdout
    miembro = None
    for linea in salida.splitlines():
        if not linea.strip():
            continue
        m = re.fullmatch(r"(?:.*\()?([^()]+?)\)?:", linea)
        if m and not linea.startswith(" "):
            miembro = m.group(1)
            continue
        m = re.match(r"\s*[0-9a-fA-F]*\s+[A-Za-z?-]\s+(.*)$", linea)
        if m:
            yield miembro, m.group(1)


def simbolos(descripcion, nm):
    salas = descripciones(descripcion)
    sala = salas[os.path.basename(descripcion)[:-len(".json")]]
    # own archive, the pure rooms it links, and the seams it names itself
    fuentes = [sala["archivo"]]
    fuentes += [s["archivo"] for n, s in salas.items()
                if s is not sala and s["archivo"] and (s["pura"] or n in sala["salas"])]
    definidos = set()
    for archivo in fuentes:
        if not os.path.exists(archivo):
            print(f"error: {archivo} is missing: build the rooms {sala['nombre']} links first",
                  file=sys.stderr)
            return 1
        definidos.update(s for _, s in simbolos_nm(nm, archivo, ["--defined-only"]))
    tolerados = set(sala["tolerar"])
    fallos = []
    for miembro, simbolo in simbolos_nm(nm, sala["archivo"], ["-u"]):
        if simbolo in definidos or simbolo in tolerados or del_run_time(simbolo):
            continue
        fallos.append(f"error: the pure room {sala['nombre']} calls {simbolo} in {miembro}: "
                      f"not in the allowed run time nor in a room it links")
    for f in dict.fromkeys(fallos):
        print(f, file=sys.stderr)
    if fallos:
        os.remove(sala["archivo"])  # so that the next build checks again
        return 1
    return 0


def main(args):
    if len(args) >= 3 and args[0] == "cabeceras" and args[2] == "--":
        return cabeceras(args[1], args[3:])
    if len(args) == 3 and args[0] == "simbolos":
        return simbolos(args[1], args[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
