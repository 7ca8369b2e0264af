#pragma once
// How a service writes its rows of the dispatcher table: a method name, its parameters (kinds and
// defaults) and the member that serves it, or a callable. A member answering nothing is a command
// whose answer is the panel's state; one answering a value answers it as JSON. A text parameter
// reaches the member as `const std::string&`, any other kind as `const Json&`; a row whose
// parameters do not match its member's is refused when the table is built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "panel/despachador.hpp"
#include "panel/servicios.hpp"

namespace quorrel::panel {

class Filas {
 public:
  explicit Filas(std::vector<Metodo>& destino) : _destino(destino) {}

  template <class S, class R, class... A>
  void orden(std::string_view nombre, R (S::*m)(A...), std::vector<Parametro> parametros = {}) {
    anadir<S, A...>(nombre, m, std::move(parametros));
  }
  template <class S, class R, class... A>
  void orden(std::string_view nombre, R (S::*m)(A...) const,
             std::vector<Parametro> parametros = {}) {
    anadir<S, A...>(nombre, m, std::move(parametros));
  }
  void fila(std::string_view nombre, std::vector<Parametro> parametros,
            std::function<Json(Servicios&, const std::vector<Json>&)> llamar) {
    _destino.push_back({nombre, std::move(parametros), std::move(llamar)});
  }

 private:
  template <class A>
  static constexpr bool es_texto = std::is_same_v<std::remove_cvref_t<A>, std::string>;

  template <class A>
  static decltype(auto) argumento(const Json& v) {
    if constexpr (es_texto<A>) {
      return v.get_ref<const std::string&>();
    } else {
      static_assert(std::is_same_v<std::remove_cvref_t<A>, Json>, "a parameter is text or JSON");
      return (v);
    }
  }

  template <class S, class... A, class M, std::size_t... I>
  static Json invocar(Servicios& s, M m, const std::vector<Json>& a, std::index_sequence<I...>) {
    S& servicio = s.de<S>();
    using R = decltype((servicio.*m)(argumento<A>(a[I])...));
    if constexpr (std::is_void_v<R>) {
      // A command that raised no error of its own clears the one on show: it is past.
      const std::uint64_t errores = s.textos.errores();
      (servicio.*m)(argumento<A>(a[I])...);
      s.textos.limpiar_error_si(errores);
      return s.estado();
    } else {
      return Json((servicio.*m)(argumento<A>(a[I])...));
    }
  }

  template <class S, class... A, class M>
  void anadir(std::string_view nombre, M m, std::vector<Parametro> parametros) {
    constexpr bool textos[] = {es_texto<A>..., false};
    bool encaja = parametros.size() == sizeof...(A);
    for (std::size_t i = 0; encaja && i < parametros.size(); ++i) {
      encaja = (parametros[i].tipo == Tipo::texto) == textos[i];
    }
    if (!encaja) {
      throw std::logic_error("los parametros de " + std::string(nombre) +
                             " no son los de su metodo");
    }
    fila(nombre, std::move(parametros), [m](Servicios& s, const std::vector<Json>& a) {
      return invocar<S, A...>(s, m, a, std::index_sequence_for<A...>{});
    });
  }

  std::vector<Metodo>& _destino;
};

}  // namespace quorrel::panel
