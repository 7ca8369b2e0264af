#include "app/linea_comandos.hpp"

#include <algorithm>
#include <ostream>

#include "comun/texto.hpp"
#include "mantenimiento/version_programa.hpp"

namespace quorrel::app {

namespace {

constexpr std::string_view AYUDA = "--help";
constexpr std::string_view VERSION = "--version";

std::string columna(const Opcion& o) {
  std::string s(o.nombre);
  if (!o.valor.empty()) {
    s += ' ';
    s += o.valor;
  }
  return s;
}

// Appends `texto` broken into lines of at most ANCHO columns where it has blanks; every line
// after the first starts at column `sangria`, and the last one ends with a line break. Line
// breaks already in the text start a new line.
void anadir_parrafo(std::string& out, std::string_view texto, std::size_t sangria) {
  constexpr std::size_t ANCHO = 96;
  std::size_t columna_actual = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  bool primera_palabra = true;
  std::size_t i = 0;
  while (i <= texto.size()) {
    const std::size_t fin = texto.find_first_of(" \n", i);
    const std::string_view palabra = texto.substr(i, fin == std::string_view::npos ? std::string_view::npos : fin - i);
    if (!palabra.empty()) {
      if (!primera_palabra && columna_actual + 1 + palabra.size() > ANCHO) {
        out += "\n" + std::string(sangria, ' ');
        columna_actual = sangria;
      } else if (!primera_palabra) {
        out += ' ';
        ++columna_actual;
      }
      out += palabra;
      columna_actual += palabra.size();
      primera_palabra = false;
    }
    if (fin == std::string_view::npos) break;
    if (texto[fin] == '\n') {
      out += "\n" + std::string(sangria, ' ');
      columna_actual = sangria;
      primera_palabra = true;
    }
    i = fin + 1;
  }
  out += '\n';
}

}  // namespace

std::string_view version_programa() { return APP_VERSION; }

std::string texto_uso(const Programa& programa, std::span<const Opcion> opciones) {
  std::string t = "uso: " + std::string(programa.nombre);
  for (const auto& o : opciones) t += " [" + columna(o) + "]";
  if (!programa.argumentos.empty()) t += " " + std::string(programa.argumentos);
  return t;
}

std::string texto_ayuda(const Programa& programa, std::span<const Opcion> opciones) {
  const Opcion propias[] = {
      {AYUDA, "", "muestra esta ayuda y termina", {}},
      {VERSION, "", "muestra la version y termina", {}},
  };
  std::size_t ancho = 0;
  for (const auto& o : opciones) ancho = std::max(ancho, columna(o).size());
  for (const auto& o : propias) ancho = std::max(ancho, columna(o).size());

  std::string t;
  anadir_parrafo(t,
                 std::string(programa.nombre) + " " + std::string(version_programa()) + ": " +
                     std::string(programa.resumen),
                 0);
  t += "\n" + texto_uso(programa, opciones) + "\n\nopciones:\n";
  auto fila = [&](const Opcion& o) {
    std::string c = columna(o);
    t += "  " + c + std::string(ancho - c.size() + 2, ' ');
    anadir_parrafo(t, o.ayuda, ancho + 4);
  };
  for (const auto& o : opciones) fila(o);
  for (const auto& o : propias) fila(o);
  if (programa.datos) {
    t += "\ndatos: ";
    anadir_parrafo(t, programa.datos(), 0);
  }
  if (!programa.notas.empty()) {
    t += "\n";
    anadir_parrafo(t, programa.notas, 0);
  }
  return t;
}

Resultado error_de_uso(const Programa& programa, std::span<const Opcion> opciones,
                       std::string_view texto, std::ostream& errores) {
  const std::string nombre(programa.nombre);
  errores << nombre << ": " << texto << "\n"
          << texto_uso(programa, opciones) << " (mas en '" << nombre << " --help')" << std::endl;
  return Resultado::uso_erroneo;
}

Resultado leer_opciones(const Programa& programa, std::span<const Opcion> opciones, int argc,
                        const char* const* argv, std::ostream& salida, std::ostream& errores,
                        const TomarSuelto& suelto) {
  const std::string nombre(programa.nombre);
  auto fallo = [&](const std::string& texto) {
    return error_de_uso(programa, opciones, texto, errores);
  };
  // The whole line is checked for --help and --version first: they answer even beside a flag
  // that would be refused.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == AYUDA || a == "-h") {
      salida << texto_ayuda(programa, opciones) << std::flush;
      return Resultado::terminar;
    }
    if (a == VERSION) {
      salida << nombre << " " << version_programa() << std::endl;
      return Resultado::terminar;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string_view pegado;
    bool con_igual = false;
    if (a.rfind("--", 0) == 0) {
      if (auto igual = a.find('='); igual != std::string_view::npos) {
        pegado = a.substr(igual + 1);
        a = a.substr(0, igual);
        con_igual = true;
      }
    }
    auto o = std::find_if(opciones.begin(), opciones.end(),
                          [&](const Opcion& x) { return x.nombre == a; });
    const bool es_opcion = a.size() > 1 && a[0] == '-';
    if (o == opciones.end() && !es_opcion && suelto) {
      const std::string error = suelto(argv[i]);
      if (!error.empty()) return fallo(texto_visible(error));
      continue;
    }
    if (o == opciones.end()) {
      return fallo((a.rfind("-", 0) == 0 ? "opcion desconocida: " : "argumento de mas: ") +
                   texto_visible(argv[i]));
    }
    std::string_view valor;
    if (o->valor.empty()) {
      if (con_igual) return fallo(std::string(o->nombre) + " no lleva valor");
    } else if (con_igual) {
      valor = pegado;
    } else if (i + 1 < argc) {
      valor = argv[++i];
    } else {
      return fallo("falta el valor de " + std::string(o->nombre) + " (" + std::string(o->valor) +
                   ")");
    }
    if (o->tomar) {
      const std::string error = o->tomar(valor);
      if (!error.empty()) return fallo(std::string(o->nombre) + ": " + texto_visible(error));
    }
  }
  return Resultado::seguir;
}

}  // namespace quorrel::app
