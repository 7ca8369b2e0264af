#include "servicio/servicio.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "mando/familias.hpp"

namespace quorrel::servicio {

namespace {

Mensaje rechazo(const std::string& texto) { return mensaje(TipoMensaje::rechazo, texto); }
Mensaje ok() { return Mensaje{TipoMensaje::ok, {}}; }

std::string ids(const plataforma::DispositivoSysfs& d) {
  char t[16];
  std::snprintf(t, sizeof t, "%04X:%04X", d.vendor_id, d.product_id);
  return t;
}

}  // namespace

Servicio::Servicio(OpcionesServicio opciones) : _o(std::move(opciones)) {
  if (!_o.nodos || !_o.bus || !_o.sistema)
    throw std::invalid_argument("el servicio necesita sus nodos, su bus y su sistema");
}

Servicio::~Servicio() { devolver_todo(); }

void Servicio::registrar(const std::string& linea) const {
  if (_o.registrar) _o.registrar(linea);
}

void Servicio::restaurar_restos() {
  std::vector<std::string> restos;
  try {
    restos = _o.nodos->ocultos();
  } catch (const std::exception& e) {
    registrar(std::string("no se pueden devolver los restos: ") + e.what());
    return;
  }
  for (const auto& r : restos) {
    try {
      _o.nodos->mostrar(r);
      registrar("devuelto lo que una sesión anterior dejó escondido: " + r);
    } catch (const std::exception& e) {
      registrar("no se pudo devolver " + r + ": " + e.what());
    }
  }
}

void Servicio::conectar(int cliente, Credenciales quien, Envio enviar) {
  _clientes[cliente] = Cliente{std::move(quien), std::move(enviar), {}, nullptr, 0};
}

std::optional<int> Servicio::dueno() const {
  if (!_dueno) return std::nullopt;
  auto it = _clientes.find(*_dueno);
  return it == _clientes.end() ? std::nullopt : std::optional<int>(it->second.quien.pid);
}

std::optional<Respuesta> Servicio::recibir(int cliente, std::span<const std::uint8_t> paquete,
                                           std::size_t largo, bool con_descriptor, bool& cortar) {
  cortar = false;
  auto it = _clientes.find(cliente);
  if (it == _clientes.end()) return std::nullopt;
  Cliente& c = it->second;
  std::optional<Respuesta> respuesta;
  // A packet too long is passed cut by the socket: one byte over the maximum is enough for the
  // decoder to refuse it as such.
  std::vector<std::uint8_t> largo_de_mas;
  if (largo > paquete.size() || largo > MAX_MENSAJE) {
    largo_de_mas.assign(MAX_MENSAJE + 1, 0);
    paquete = largo_de_mas;
  }
  auto leido = decodificar(paquete);
  if (con_descriptor) {
    respuesta = Respuesta{rechazo("el servicio no acepta descriptores de un cliente; no se ha hecho nada"), {}};
  } else if (auto* error = std::get_if<ErrorProtocolo>(&leido)) {
    respuesta = Respuesta{rechazo(error->texto), {}};
  } else {
    const Mensaje& m = std::get<Mensaje>(leido);
    if (m.tipo == TipoMensaje::entrada) {
      if (auto r = entrada(c, m)) respuesta = Respuesta{std::move(*r), {}};
    } else if (m.tipo == TipoMensaje::abrir) {
      respuesta = abrir(c, m.texto());
    } else {
      respuesta = Respuesta{atender(c, cliente, m), {}};
    }
  }
  if (respuesta && respuesta->mensaje.tipo == TipoMensaje::rechazo) {
    if (++c.rechazos_seguidos >= MAX_RECHAZOS_SEGUIDOS) {
      registrar("cliente " + std::to_string(c.quien.pid) + " cortado: demasiadas peticiones rechazadas");
      cortar = true;
    }
  } else {
    c.rechazos_seguidos = 0;
  }
  return respuesta;
}

Mensaje Servicio::atender(Cliente& c, int id, const Mensaje& m) {
  switch (m.tipo) {
    case TipoMensaje::lista:
      return mensaje_lineas(TipoMensaje::ok, c.ocultos);
    case TipoMensaje::ok:
    case TipoMensaje::rechazo:
    case TipoMensaje::salida:
    case TipoMensaje::entrada:
      return rechazo("el servicio no atiende mensajes de este tipo");
    default:
      break;
  }
  if (auto no = rechazo_permiso(c.quien, _o.reglas)) return rechazo(*no);
  switch (m.tipo) {
    case TipoMensaje::permiso:
      return ok();
    case TipoMensaje::ocultar:
      return ocultar(c, id, m.texto(), false);
    case TipoMensaje::renovar:
      return ocultar(c, id, m.texto(), true);
    case TipoMensaje::mostrar:
      return mostrar(c, m.texto());
    case TipoMensaje::mostrar_todo:
      return mostrar_todo(c, id);
    case TipoMensaje::crear_pad:
      return crear_pad(c, m);
    case TipoMensaje::tiempo_real:
    case TipoMensaje::prioridad_alta:
      return subir_hilo(c, m);
    default:
      return rechazo("el servicio no atiende mensajes de este tipo");
  }
}

std::optional<std::string> Servicio::nodos_inseguros(const plataforma::DispositivoSysfs& d) const {
  for (const auto& n : d.nodos) {
    const auto ruta = _o.nodos->raiz_nodos() / n;
    const auto tipo = _o.sistema->tipo(ruta);
    if (tipo == plataforma::TipoRuta::ninguna) continue;  // not in /dev (moved already, or gone)
    if (tipo == plataforma::TipoRuta::enlace)
      return ruta.string() + " es un enlace simbólico, no el nodo del mando; no se ha movido nada";
    if (tipo != plataforma::TipoRuta::dispositivo && !(_o.nodos_de_archivo && tipo == plataforma::TipoRuta::archivo))
      return ruta.string() + " no es un nodo de dispositivo; no se ha movido nada";
  }
  return std::nullopt;
}

Mensaje Servicio::ocultar(Cliente& c, int id, const std::string& identidad, bool renovar) {
  if (auto d = dueno(); d && *_dueno != id)
    return rechazo("el mando ya lo tiene escondido otro cliente (pid " + std::to_string(*d) + ")");
  const bool propio = std::find(c.ocultos.begin(), c.ocultos.end(), identidad) != c.ocultos.end();
  if (renovar && !propio) return ok();
  std::vector<plataforma::DispositivoSysfs> lista;
  try {
    lista = _o.nodos->dispositivos();
  } catch (const std::exception& e) {
    return rechazo(std::string("no se pueden leer los dispositivos: ") + e.what());
  }
  const auto d = std::find_if(lista.begin(), lista.end(), [&](const auto& x) {
    return x.identidad == identidad && !x.es_virtual;
  });
  if (d == lista.end()) {
    if (renovar) return ok();  // not back yet: the next re-open asks again
    return rechazo("no hay ningún mando conectado con la identidad «" + identidad +
                   "»; el servicio solo esconde los mandos que encuentra él mismo");
  }
  if (d->vendor_id != SONY_VID || producto_sony(d->product_id) == nullptr)
    return rechazo("«" + identidad + "» (" + ids(*d) +
                   ") no es un mando Sony de los que el programa conoce; no se esconde");
  if (auto no = nodos_inseguros(*d)) return rechazo(*no);
  try {
    _o.nodos->ocultar(identidad, !renovar);
  } catch (const std::exception& e) {
    // Half a hide is worse than none: what moved goes back.
    std::string texto = std::string("no se pudo esconder el mando: ") + e.what();
    if (!propio) {
      try {
        _o.nodos->mostrar(identidad);
      } catch (const std::exception& e2) {
        texto += std::string(" (y no se pudo devolver lo movido: ") + e2.what() + ")";
      }
    }
    return rechazo(texto);
  }
  if (!propio) c.ocultos.push_back(identidad);
  _dueno = id;
  registrar("escondido " + identidad + " para el pid " + std::to_string(c.quien.pid));
  return ok();
}

Mensaje Servicio::mostrar(Cliente& c, const std::string& identidad) {
  auto it = std::find(c.ocultos.begin(), c.ocultos.end(), identidad);
  if (it == c.ocultos.end()) {
    if (auto d = dueno(); d && d != c.quien.pid)
      return rechazo("el mando lo tiene escondido otro cliente (pid " + std::to_string(*d) + ")");
    return ok();  // nothing this client hid: nothing to give back
  }
  try {
    _o.nodos->mostrar(identidad);
  } catch (const std::exception& e) {
    return rechazo(std::string("no se pudo devolver el mando: ") + e.what());
  }
  c.ocultos.erase(it);
  if (c.ocultos.empty()) _dueno.reset();  // it held something, so it was the owner
  registrar("devuelto " + identidad);
  return ok();
}

Mensaje Servicio::mostrar_todo(Cliente& c, int id) {
  if (auto d = dueno(); d && *_dueno != id)
    return rechazo("el mando lo tiene escondido un programa que sigue en marcha (pid " +
                   std::to_string(*d) + "); se devuelve solo en cuanto ese programa termine");
  std::vector<std::string> todos;
  try {
    todos = _o.nodos->ocultos();
  } catch (const std::exception& e) {
    return rechazo(e.what());
  }
  std::vector<std::string> devueltos;
  std::string fallos;
  for (const auto& r : todos) {
    try {
      _o.nodos->mostrar(r);
      devueltos.push_back(r);
      std::erase(c.ocultos, r);
    } catch (const std::exception& e) {
      fallos += (fallos.empty() ? "" : "; ") + r + ": " + e.what();
    }
  }
  if (c.ocultos.empty() && _dueno == id) _dueno.reset();
  if (!fallos.empty()) return rechazo("no se pudo devolver todo: " + fallos);
  return mensaje_lineas(TipoMensaje::ok, devueltos);
}

Mensaje Servicio::crear_pad(Cliente& c, const Mensaje& m) {
  if (c.pad) return rechazo("este cliente ya tiene un mando virtual");
  const auto pads = std::count_if(_clientes.begin(), _clientes.end(),
                                  [](const auto& par) { return par.second.pad != nullptr; });
  if (static_cast<std::size_t>(pads) >= MAX_PADS)
    return rechazo("ya hay " + std::to_string(MAX_PADS) + " mandos virtuales; no se crea otro");
  plataforma::OpcionesObjetivoDs4 o;
  o.calibracion = m.carga;
  o.al_recibir_salida = [enviar = c.enviar](std::span<const std::uint8_t> salida) {
    if (salida.size() <= MAX_MENSAJE - CABECERA_MENSAJE)
      enviar(mensaje_bytes(TipoMensaje::salida, salida));
  };
  try {
    c.pad = _o.bus->crear_objetivo(o);
  } catch (const std::exception& e) {
    return rechazo(e.what());
  }
  registrar("mando virtual creado para el pid " + std::to_string(c.quien.pid));
  return ok();
}

Respuesta Servicio::abrir(const Cliente& c, const std::string& identidad) const {
  if (std::find(c.ocultos.begin(), c.ocultos.end(), identidad) == c.ocultos.end())
    return {rechazo("este cliente no tiene escondido el mando «" + identidad +
                    "»; el servicio solo abre el mando que escondió para él"),
            {}};
  std::vector<plataforma::DispositivoSysfs> lista;
  try {
    lista = _o.nodos->dispositivos();
  } catch (const std::exception& e) {
    return {rechazo(std::string("no se pueden leer los dispositivos: ") + e.what()), {}};
  }
  for (const auto& d : lista) {
    if (d.identidad != identidad || d.es_virtual || d.nodos.empty() || !d.nodos.front().starts_with("hidraw"))
      continue;
    // Only where the service itself keeps it: the record names the node, never the client.
    const auto oculta = _o.nodos->ruta_oculta(_o.nodos->raiz_nodos() / d.nodos.front());
    if (!oculta) continue;
    try {
      return {ok(), _o.sistema->abrir_nodo(*oculta, _o.nodos_de_archivo)};
    } catch (const std::exception& e) {
      return {rechazo(std::string("no se pudo abrir el mando escondido: ") + e.what()), {}};
    }
  }
  return {rechazo("el mando «" + identidad + "» no está escondido ahora; se abre donde está"), {}};
}

Mensaje Servicio::subir_hilo(const Cliente& c, const Mensaje& m) const {
  const auto p = leer_peticion_hilo(m);
  if (!p) return rechazo("la petición de prioridad no es válida");
  if (!_o.sistema->hilo_del_proceso(c.quien.pid, p->hilo))
    return rechazo("el hilo " + std::to_string(p->hilo) + " no es del proceso " + std::to_string(c.quien.pid) +
                   "; el servicio solo sube los hilos de quien se lo pide");
  if (m.tipo == TipoMensaje::prioridad_alta) {
    if (p->valor < MIN_NICE || p->valor >= 0)
      return rechazo("el valor nice " + std::to_string(p->valor) + " está fuera del límite (de " +
                     std::to_string(MIN_NICE) + " a -1)");
    if (!_o.sistema->prioridad_alta(p->hilo, p->valor)) return rechazo("el sistema no dio la prioridad alta");
    return ok();
  }
  if (p->valor < 1 || p->valor > MAX_PRIORIDAD_TIEMPO_REAL)
    return rechazo("la prioridad de tiempo real " + std::to_string(p->valor) + " está fuera del límite (de 1 a " +
                   std::to_string(MAX_PRIORIDAD_TIEMPO_REAL) + ")");
  // A real-time thread that never sleeps must be stopped by the kernel, not freeze a core.
  const auto rttime = _o.sistema->limite_rttime(c.quien.pid);
  if (!rttime || *rttime > MAX_RTTIME_US)
    return rechazo("el proceso " + std::to_string(c.quien.pid) + " no limita RLIMIT_RTTIME a " +
                   std::to_string(MAX_RTTIME_US) + " µs o menos; no se le da tiempo real");
  if (!_o.sistema->tiempo_real(p->hilo, p->valor)) return rechazo("el sistema no dio el tiempo real");
  registrar("tiempo real " + std::to_string(p->valor) + " para el hilo " + std::to_string(p->hilo) + " del pid " +
            std::to_string(c.quien.pid));
  return ok();
}

std::optional<Mensaje> Servicio::entrada(Cliente& c, const Mensaje& m) {
  if (!c.pad) return rechazo("no hay mando virtual: hay que crearlo antes de enviarle informes");
  const auto r = leer_entrada_ds4(m.carga);
  if (!r) return rechazo("el informe de entrada no es uno de los del mando virtual; no se envía");
  auto& pad = *c.pad;
  pad.reiniciar();
  pad.poner_bytes(r->bThumbLX, r->bThumbLY, r->bThumbRX, r->bThumbRY, r->bTriggerL, r->bTriggerR);
  pad.poner_cruceta(r->cruceta);
  for (const BitDs4& x : BOTONES_DS4) {
    if (r->tiene(x.flag)) pad.pulsar(x.flag);
  }
  for (const BitEspecialDs4& x : ESPECIALES_DS4) {
    if (r->tiene(x.especial)) pad.pulsar_especial(x.especial);
  }
  try {
    pad.enviar();
  } catch (const std::exception& e) {
    return rechazo(e.what());
  }
  c.rechazos_seguidos = 0;
  return std::nullopt;
}

void Servicio::soltar(Cliente& c) {
  if (!c.pad) return;
  try {
    c.pad->soltar();
  } catch (const std::exception& e) {
    registrar(std::string("al desenchufar el mando virtual: ") + e.what());
  }
  c.pad.reset();
}

void Servicio::desconectar(int cliente) {
  auto it = _clientes.find(cliente);
  if (it == _clientes.end()) return;
  Cliente& c = it->second;
  soltar(c);
  for (const auto& r : c.ocultos) {
    try {
      _o.nodos->mostrar(r);
      registrar("devuelto " + r + ": el pid " + std::to_string(c.quien.pid) + " ya no está");
    } catch (const std::exception& e) {
      registrar("no se pudo devolver " + r + ": " + e.what());
    }
  }
  if (_dueno == cliente) _dueno.reset();
  _clientes.erase(it);
}

void Servicio::devolver_todo() {
  while (!_clientes.empty()) desconectar(_clientes.begin()->first);
}

}  // namespace quorrel::servicio
