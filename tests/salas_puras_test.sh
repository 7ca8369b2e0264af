#!/usr/bin/env bash
# The build's purity checks (cmake/Salas.cmake): a small house of rooms (tests/salas_puras) built
# the way the project is builds clean, and every way for a pure room to reach what it must not
# fails its build with a message that names it.
#   salas_puras_test.sh CMAKE GENERATOR CXX BUILD_TYPE OPTIONS [MAKE_PROGRAM]
# OPTIONS: the project's compile options (warnings, sanitizers), separated by "|".
set -u
cmake_="${1:-cmake}"
generador="${2:-Unix Makefiles}"
cxx="${3:-c++}"
tipo="${4:-RelWithDebInfo}"
opciones="${5:-}"
make_="${6:-}"
raiz="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
casa="$tmp/casa"
b="$tmp/b"
cp -r "$raiz/tests/salas_puras" "$casa"
cp "$casa/src/motor/prueba.cpp" "$tmp/limpio.cpp"
args=(-S "$casa" -B "$b" -G "$generador" "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_BUILD_TYPE=$tipo"
      "-DQUORREL_RAIZ=$raiz" "-DQUORREL_OPCIONES=$opciones")
[ -n "$make_" ] && args+=("-DCMAKE_MAKE_PROGRAM=$make_")
"$cmake_" "${args[@]}" > "$tmp/configurar" 2>&1 || { cat "$tmp/configurar"; exit 1; }

falla=0
# quorrel_<room>[SUFFIX]: once the clean house is built, Makefiles need not look at the rooms below
construir() { "$cmake_" --build "$b" --target "quorrel_$1${2:-}" > "$tmp/salida" 2>&1; }
rapido=""
[[ "$generador" == *Makefiles* ]] && rapido=/fast
limpia() {
  local s
  for s in motor almacen cadena; do
    if ! construir $s; then echo "the clean house fails to build ($s)"; cat "$tmp/salida"; falla=1; fi
  done
}
limpia

# caso ROOM REGEX [twice] < content of the room's prueba.cpp
# The build must fail and its output match REGEX; "twice": a second build fails again (a check
# that failed leaves nothing behind that a rebuild would take as done).
caso() {
  cat > "$casa/src/$1/prueba.cpp"
  local veces=1 i
  [ "${3:-}" = twice ] && veces=2
  for ((i = 0; i < veces; i++)); do
    if construir "$1" "$rapido"; then
      echo "--- not caught (build $((i + 1))), expected /$2/:"; cat "$casa/src/$1/prueba.cpp"; falla=1
    elif ! grep -qE -- "$2" "$tmp/salida"; then
      echo "--- failed, but the output does not say /$2/:"; cat "$casa/src/$1/prueba.cpp"
      cat "$tmp/salida"; falla=1
    fi
  done
  cp "$tmp/limpio.cpp" "$casa/src/$1/prueba.cpp"
}

# Includes: a room it does not link, by name or around the include path; other systems' and
# libraries' headers; a macro; a room header that includes the system; standard headers of threads
# and streams; a seam or a library header that is another room's.
caso motor 'cadena/lector\.hpp.*(No such file|not found)' <<'EOF'
#include "cadena/lector.hpp"
EOF
caso motor 'pure room motor may not include the header cadena/lector\.hpp' twice <<'EOF'
#include "../cadena/lector.hpp"
EOF
caso almacen 'plataforma/hid\.hpp.*(No such file|not found)' <<'EOF'
#include "plataforma/hid.hpp"
EOF
caso cadena 'plataforma/linux/hid_linux\.hpp.*(No such file|not found)' <<'EOF'
#include "plataforma/linux/hid_linux.hpp"
EOF
caso motor 'may not include the header plataforma/archivos\.hpp' <<'EOF'
#include "plataforma/archivos.hpp"
EOF
caso motor 'may not include .*sistema/windows\.h' <<'EOF'
#include <windows.h>
EOF
caso motor 'may not include <hidapi/hidapi\.h>' <<'EOF'
#include <hidapi/hidapi.h>
EOF
caso motor 'may not include <unistd\.h>' <<'EOF'
#define CABECERA <unistd.h>
#include CABECERA
EOF
caso motor 'may not include <unistd\.h>.*included from comun/indirecto\.hpp <- motor/prueba\.cpp' <<'EOF'
#include "comun/indirecto.hpp"
EOF
caso motor 'prueba\.cpp:2: error: the pure room motor may not include <pthread\.h>' <<'EOF'
#include <mutex>
#include <pthread.h>
EOF
caso motor 'may not include <thread>' <<'EOF'
#include <thread>
EOF
caso motor 'may not include <iostream>' <<'EOF'
#include <iostream>
EOF
caso motor 'may not include <fstream>' <<'EOF'
#include <fstream>
EOF
caso motor 'may not include <nlohmann/json_fwd\.hpp>' <<'EOF'
#include <nlohmann/json_fwd.hpp>
EOF

# Calls, with allowed headers or declared by hand: randomness, threads, clocks, files, the
# environment, output, devices, a room it does not link, a seam it does not list.
caso motor 'pure room motor calls std::random_device::_M_init.* in prueba\.cpp\.o' twice <<'EOF'
#include <random>
unsigned semilla() {
  std::random_device r;
  return r();
}
EOF
caso motor 'calls pthread_create' <<'EOF'
extern "C" int pthread_create(void*, const void*, void* (*)(void*), void*);
int hilo() { return pthread_create(nullptr, nullptr, nullptr, nullptr); }
EOF
caso motor 'calls std::chrono::_V2::system_clock::now\(\)' <<'EOF'
#include <chrono>
long ahora() { return static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count()); }
EOF
caso motor 'calls std::chrono::_V2::steady_clock::now\(\)' <<'EOF'
#include <chrono>
long ahora() { return static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count()); }
EOF
caso motor 'calls remove in prueba\.cpp\.o' <<'EOF'
#include <cstdio>
int borrar() { return std::remove("ajustes.json"); }
EOF
caso motor 'calls mkstemp' <<'EOF'
#include <cstdlib>
int temporal() {
  char nombre[] = "/tmp/quorrelXXXXXX";
  return mkstemp(nombre);
}
EOF
caso motor 'calls secure_getenv' <<'EOF'
#include <cstdlib>
bool hay_casa() { return secure_getenv("HOME") != nullptr; }
EOF
caso motor 'calls getenv' <<'EOF'
#include <cstdlib>
bool hay_casa() { return std::getenv("HOME") != nullptr; }
EOF
caso motor 'calls fputs.*|calls stdout' <<'EOF'
#include <cstdio>
int decir() { return std::fputs("hola", stdout); }
EOF
caso motor 'calls hid_enumerate' <<'EOF'
extern "C" struct hid_device_info* hid_enumerate(unsigned short, unsigned short);
bool hay_mando() { return hid_enumerate(0x054c, 0) != nullptr; }
EOF
caso motor 'calls open in' <<'EOF'
extern "C" int open(const char*, int, ...);
int abrir() { return open("/dev/hidraw0", 0); }
EOF
caso motor 'calls std::filesystem::status' <<'EOF'
#include <filesystem>
bool existe() { return std::filesystem::exists("profiles"); }
EOF
caso motor 'calls quorrel::leer_mando\(\)' <<'EOF'
namespace quorrel {
int leer_mando();
int leer() { return leer_mando(); }
}  // namespace quorrel
EOF
caso motor 'calls quorrel::plataforma::leer' <<'EOF'
#include <string>
namespace quorrel::plataforma {
std::string leer(const std::string& ruta);
}
std::size_t tam() { return quorrel::plataforma::leer("x").size(); }
EOF

# Back to clean, everything builds again.
limpia

# JSON text is parsed only through comun/json, in any room.
bash "$raiz/scripts/json_unico.sh" "$casa/src" > "$tmp/salida" 2>&1 ||
  { echo "the clean house fails the JSON check"; cat "$tmp/salida"; falla=1; }
printf '%s\n' '// not Json::parse(texto) in a comment' 'auto j = Json::parse(linea);' > "$casa/src/cadena/x.cpp"
if bash "$raiz/scripts/json_unico.sh" "$casa/src" > "$tmp/salida" 2>&1; then
  echo "Json::parse outside comun/json not caught"; falla=1
elif ! grep -q 'cadena/x.cpp:2:' "$tmp/salida" || grep -q 'x.cpp:1:' "$tmp/salida"; then
  echo "the JSON check names the wrong lines:"; cat "$tmp/salida"; falla=1
fi
exit $falla
