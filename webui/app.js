// The panel page: draws itself from each panel record the program returns and from the live
// telemetry; every change is a bridge command, whose answer is the next record to draw.
import { crearPuente, NO_RESPONDE } from './puente.js';
import * as L from './logica.js';
import { OCULTO, PESTANAS, meta } from './ajustes_meta.js';
import { dibujarStick, dibujarGrafica, dibujarTactil, COLORES } from './dibujo.js';

const llamar = crearPuente();
// Telemetry while the engine runs: quick while the controller moves, slow while it rests (what
// the live view shows then does not change); counters are rewritten at most every CONTADORES_MS.
const TELEMETRIA_MS = 100;
const TELEMETRIA_QUIETO_MS = 250;
const CONTADORES_MS = 500;
const ESTADO_MS = 1000;
// While the program does not answer, one call a second finds out when it answers again.
const REINTENTO_MS = 1000;
const FILTRABLES = ['R3', 'L3'];

const S = {
  registro: null, // last panel record
  campos: {}, // the program's field table: setting name -> label, kind, range, step…
  tele: null, // last telemetry record
  botones: [], // assignable buttons, in the controller's display order (from the bridge)
  cerrados: {}, // banner texts the player closed
  errorLocal: '', // a call that failed outright
  sinRespuesta: false, // the last call got no answer: what the page shows may be stale
  dibujados: {}, // what each live canvas shows now, to skip drawing it again
  contadoresEn: -Infinity, // when the counters were last written
  firmaTele: '', // what of the last telemetry the live view shows, but the counters
  quieto: 0, // telemetry samples in a row that changed nothing of it
  pestana: 'apuntado',
  previa: {}, // slider values being dragged, for the plot
  selector: null, // trigger picker: {nombre, botones, pasa}
  rastros: { lf: [], ls: [], rf: [], rs: [] },
  muestraEnvios: null,
  ritmo: null,
  firmas: {},
  ocupado: false,
  arrastrando: false, // a slider is being dragged
};

// ---------- small DOM helpers ----------
const $ = (id) => document.getElementById(id);

function h(tag, props = {}, ...hijos) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k in el && k !== 'list') el[k] = v;
    else el.setAttribute(k, v === true ? '' : v);
  }
  for (const c of hijos.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

// Rebuilds a container only when what it shows changed, and never under the player's hands: while
// a field inside it has the focus the rebuild waits (it runs again when the focus leaves).
function seccion(id, datos, construir) {
  const cont = $(id);
  if (!cont) return;
  const firma = JSON.stringify(datos);
  if (S.firmas[id] === firma) return;
  const activo = document.activeElement;
  if (activo && cont.contains(activo) && (activo.matches('input[type=text], input[type=search], textarea') || S.arrastrando)) return;
  S.firmas[id] = firma;
  cont.replaceChildren(...[construir()].flat(Infinity).filter((c) => c !== null && c !== undefined && c !== false));
  // Sections inside it are new and empty: they draw again whatever their data.
  for (const el of cont.querySelectorAll('[id]')) delete S.firmas[el.id];
}

// ---------- bridge calls ----------
// A command that answers clears the page's own error; the program clears its error when the
// command worked. An error in the answer was raised by this very attempt: it shows again even if
// the player closed the same text before.
async function orden(metodo, ...args) {
  try {
    const r = await llamar(metodo, args);
    respondio();
    S.errorLocal = '';
    if (r && typeof r === 'object' && 'config' in r) {
      if (r.error) delete S.cerrados.error;
      pintar(r);
    } else {
      pintarBanners();
    }
    return r;
  } catch (e) {
    fallo(metodo, e);
    return undefined;
  }
}

// A call that failed: a program out of reach puts the page in its "no answer" state (one banner
// of its own, not one per call); any other failure is an error of that call.
function fallo(metodo, e) {
  if (e && e.sinRespuesta) {
    if (!S.sinRespuesta) {
      S.sinRespuesta = true;
      delete S.cerrados.conexion;
      marcarRespuesta();
    }
    return;
  }
  S.errorLocal = `${metodo}: ${e.message}`;
  delete S.cerrados.local;
  pintarBanners();
}

function respondio() {
  if (!S.sinRespuesta) return;
  S.sinRespuesta = false;
  marcarRespuesta();
}

// Grey where the page can no longer vouch for what it shows: the engine's state, the chips, the
// counters and the live column; the engine switch waits for an answer.
function marcarRespuesta() {
  document.body.classList.toggle('sin-respuesta', S.sinRespuesta);
  if (S.registro) pintarCabecera();
  pintarBanners();
}

const ajuste = (clave, valor) => orden('set_ajuste', clave, valor);

// A button that asks once more before doing something that cannot be undone.
function botonSeguro(texto, accion, props = {}) {
  const b = h('button', { type: 'button', class: 'peligro', ...props }, texto);
  let espera = null;
  b.addEventListener('click', () => {
    if (espera) {
      clearTimeout(espera);
      espera = null;
      b.textContent = texto;
      accion();
      return;
    }
    b.textContent = '¿Seguro?';
    b.classList.add('confirmar');
    espera = setTimeout(() => {
      espera = null;
      b.textContent = texto;
      b.classList.remove('confirmar');
    }, 3000);
  });
  return b;
}

// ---------- controls for one setting ----------
function interruptor(etiqueta, activo, alCambiar, props = {}) {
  return h('label', { class: 'interruptor', ...props },
    h('input', { type: 'checkbox', checked: Boolean(activo), onchange: (e) => alCambiar(e.target.checked) }),
    h('span', { class: 'pista' }), h('span', { class: 'texto' }, etiqueta));
}

function deslizador(clave, m, valor, alMover) {
  const r = L.rangoQueCabe(m, valor);
  const caja = h('input', { type: 'text', class: 'num-caja', inputMode: 'decimal', value: L.numero(valor, m.decimales), 'aria-label': m.etiqueta });
  const barra = h('input', { type: 'range', min: r.min, max: r.max, step: m.paso, value: valor, 'aria-label': m.etiqueta });
  barra.addEventListener('pointerdown', () => { S.arrastrando = true; });
  barra.addEventListener('input', () => {
    const v = Number(barra.value);
    caja.value = L.numero(v, m.decimales);
    S.previa[clave] = v;
    if (alMover) alMover();
  });
  barra.addEventListener('change', () => {
    S.arrastrando = false;
    delete S.previa[clave];
    ajuste(clave, Number(barra.value));
  });
  caja.addEventListener('change', () => {
    const v = L.leerNumero(caja.value);
    if (v === null) {
      caja.classList.add('mal');
      return;
    }
    caja.classList.remove('mal');
    ajuste(clave, v);
  });
  return h('div', { class: 'deslizador', dataset: { clave } },
    h('label', { class: 'etiqueta' }, m.etiqueta, m.ayuda ? h('span', { class: 'ayuda', title: m.ayuda }, '?') : null),
    barra, h('span', { class: 'valor' }, caja, m.unidad ? h('span', { class: 'unidad' }, m.unidad) : null));
}

const irA = (pestana) => h('button', { type: 'button', class: 'enlace', onclick: () => elegirPestana(pestana) }, `se cambia en «${PESTANAS[pestana]}»`);

const describir = (clave, valor) => L.describirControl(clave, S.campos[clave], meta(clave), valor);

// The editor of one setting, chosen by the program's field table and the page's presentation or,
// for a setting neither knows, by the kind of its value.
function control(clave, alMover) {
  const reg = S.registro;
  const valor = clave in S.previa ? S.previa[clave] : reg.config[clave];
  const m = describir(clave, valor);
  switch (m.control) {
    case 'interruptor':
      return interruptor(m.etiqueta, valor, (v) => ajuste(clave, v), { dataset: { clave } });
    case 'desliz':
      return deslizador(clave, m, valor, alMover);
    case 'numero': {
      const caja = h('input', { type: 'text', class: 'num-caja', inputMode: 'decimal', value: String(valor) });
      caja.addEventListener('change', () => {
        const v = L.leerNumero(caja.value);
        if (v === null) caja.classList.add('mal');
        else ajuste(clave, v);
      });
      return fila(m.etiqueta, clave, caja);
    }
    case 'texto': {
      const caja = h('input', { type: 'text', value: valor });
      caja.addEventListener('change', () => ajuste(clave, caja.value));
      return fila(m.etiqueta, clave, caja);
    }
    case 'color':
      return fila(m.etiqueta, clave, h('input', { type: 'color', value: L.colorHex(valor), onchange: (e) => ajuste(clave, L.hexAColor(e.target.value)) }));
    case 'eleccion':
      return fila(m.etiqueta, clave, h('select', { onchange: (e) => ajuste(clave, e.target.value) },
        (m.opciones.includes(valor) ? m.opciones : [valor, ...m.opciones]).map((o) => h('option', { value: o, selected: o === valor }, o))));
    case 'arma':
      return fila(m.etiqueta, clave, selectorArma());
    case 'resolucion':
      return fila(m.etiqueta, clave, h('select', { onchange: (e) => orden('set_resolucion', e.target.value) },
        reg.deteccion.resoluciones.map((r) => h('option', { value: r, selected: r === valor }, r))));
    case 'filtro':
      return fila(m.etiqueta, clave, h('div', { class: 'fila-botones' }, FILTRABLES.map((b) =>
        interruptor(b, (reg.config.filtro_botones ?? []).includes(b), (v) => orden('set_filtro_boton', b, v), { dataset: { boton: b } }))));
    default:
      return fila(m.etiqueta, clave, h('span', { class: 'solo-lectura' }, resumenValor(clave, valor)), m.donde ? irA(m.donde) : null);
  }
}

function fila(etiqueta, clave, ...contenido) {
  return h('div', { class: 'fila-ajuste', dataset: { clave } }, h('label', { class: 'etiqueta' }, etiqueta), h('div', { class: 'control' }, contenido));
}

function resumenValor(clave, v) {
  if (clave === 'triggers' && v && typeof v === 'object') return `${Object.keys(v).length} asignaciones`;
  if (Array.isArray(v) && (clave === 'recoil_ai_curva_v' || clave === 'recoil_ai_curva_h')) {
    const c = S.registro.config;
    const otra = clave === 'recoil_ai_curva_v' ? c.recoil_ai_curva_h : c.recoil_ai_curva_v;
    const conocidos = L.tramosConocidos(v, otra, c.recoil_ai_rafagas);
    return `${conocidos.filter((x) => x !== null).length} de ${v.length} tramos aprendidos`;
  }
  if (typeof v === 'string') return v === '' ? '(ninguno)' : v;
  return JSON.stringify(v);
}

function selectorArma() {
  const reg = S.registro;
  const activa = reg.config.arma_activa;
  const nombres = reg.armas.map((a) => a.nombre);
  const opciones = [h('option', { value: '', selected: activa === '' }, 'General (sin arma)')];
  for (const n of nombres) opciones.push(h('option', { value: n, selected: n === activa }, n));
  if (activa && !nombres.includes(activa)) opciones.push(h('option', { value: activa, selected: true, disabled: true }, `${activa} (no existe)`));
  return h('select', { class: 'selector-arma', onchange: (e) => orden('set_arma', e.target.value) }, opciones);
}

function tarjeta(titulo, ...contenido) {
  return h('div', { class: 'tarjeta' }, titulo ? h('h3', {}, titulo) : null, contenido);
}

const controles = (claves, alMover) => claves.filter((c) => c in S.registro.config).map((c) => control(c, alMover));
const valoresDe = (claves) => claves.map((c) => S.registro.config[c]);

// ---------- header and banners ----------
function pintarCabecera() {
  const reg = S.registro;
  const tele = S.tele;
  poner('version', reg.version ? `v${reg.version}` : '');
  const motor = $('motor');
  const apagado = S.ocupado || S.sinRespuesta;
  if (motor.disabled !== apagado) motor.disabled = apagado;
  if (motor.dataset.encendido !== String(reg.motor)) motor.dataset.encendido = String(reg.motor);
  poner('motor-texto', reg.motor ? 'Motor encendido' : 'Motor apagado');
  const titulo = S.sinRespuesta ? 'Quorrel no responde: no se sabe si el motor sigue así'
    : reg.motor ? 'Apagar la cadena y devolver el mando' : 'Encender la cadena: el juego verá el mando virtual';
  if (motor.title !== titulo) motor.title = titulo;

  const chip = (id, clase, texto, titulo = '') => {
    const c = $(id);
    if (c.className !== `chip ${clase}`) c.className = `chip ${clase}`;
    if (c.textContent !== texto) c.textContent = texto;
    if (c.title !== titulo) c.title = titulo;
  };
  if (reg.motor) {
    const perdido = tele && tele.motor && tele.perdido;
    chip('chip-mando', perdido ? 'mal' : 'bien', perdido ? 'Mando perdido' : 'Mando conectado',
      perdido ? 'Se ha desconectado el mando o solo manda reportes que no se pueden leer; vuelve solo en cuanto se pueda leer otra vez.' : '');
  } else {
    chip('chip-mando', reg.mando_conectado ? 'bien' : 'neutro', reg.mando_conectado ? 'Edge conectado' : 'Sin mando Edge',
      'Con el motor apagado solo se busca un DualSense Edge; encendido vale cualquier mando Sony.');
  }
  if (reg.escondido) chip('chip-escondido', 'bien', 'Mando físico escondido', 'El juego solo ve el mando virtual.');
  else if (reg.motor) chip('chip-escondido', 'alerta', 'El juego ve dos mandos', reg.aviso || 'El mando físico no está escondido.');
  else chip('chip-escondido', 'neutro', 'Mando físico visible');
  chip('chip-admin', reg.admin ? 'bien' : 'neutro', reg.admin ? 'Administrador' : 'Sin administrador',
    reg.admin ? '' : 'Sin permisos de administrador el mando físico no se puede esconder.');

  const nov = reg.novedades ?? {};
  seccion('novedades', [nov.hay_version, nov.version, nov.notas, nov.fallo], () => {
    if (nov.hay_version) {
      return h('div', { class: 'nueva-version', title: nov.notas || '' },
        h('span', {}, `Versión ${nov.version} disponible`),
        h('button', { type: 'button', onclick: () => orden('abrir_descarga').then(() => refrescar()) }, 'Descargar'));
    }
    return nov.fallo ? h('span', { class: 'dato-suave', title: nov.fallo }, 'Sin comprobar actualizaciones') : [];
  });
}

const TEXTO_NO_RESPONDE = `${NO_RESPONDE}: el programa se ha cerrado o está ocupado. Lo que se ve en gris puede no estar al día; la página vuelve sola en cuanto conteste.`;

// The banners, each kept as the same element while it shows: a list rebuilt under the pointer
// would swallow the click on its ×. Closing remembers the text; a different text, or the same
// one raised again, shows the banner anew.
function pintarBanners() {
  const reg = S.registro ?? {};
  for (const [k, t] of [['error', reg.error], ['aviso', reg.aviso]]) {
    if (!t) delete S.cerrados[k];
  }
  const lista = [
    ['conexion', S.sinRespuesta ? TEXTO_NO_RESPONDE : '', 'error'],
    ['error', reg.error, 'error'],
    ['local', S.errorLocal, 'error'],
    ['aviso', reg.aviso, 'aviso'],
    ['novedades', reg.novedades?.aviso, 'info'],
    ['notas', reg.novedades?.hay_version && reg.novedades.notas ? `Novedades de la versión ${reg.novedades.version}: ${reg.novedades.notas}` : '', 'info'],
  ];
  const cont = $('banners');
  const quedan = new Map([...cont.children].map((el) => [el.dataset.banner, el]));
  let anterior = null;
  for (const [k, t, clase] of lista) {
    if (!L.bannerVisible(t, S.cerrados[k])) continue;
    let el = quedan.get(k);
    quedan.delete(k);
    if (!el) {
      const texto = h('span', { class: 'texto' });
      el = h('div', { dataset: { banner: k } }, texto,
        h('button', { type: 'button', class: 'cerrar', title: 'Ocultar', 'aria-label': 'Ocultar', onclick: () => {
          S.cerrados[k] = texto.textContent;
          pintarBanners();
        } }, '×'));
    }
    const nombre = `banner ${clase}`;
    if (el.className !== nombre) el.className = nombre;
    const papel = clase === 'error' ? 'alert' : 'status';
    if (el.getAttribute('role') !== papel) el.setAttribute('role', papel);
    const texto = el.querySelector('.texto');
    if (texto.textContent !== t) texto.textContent = t;
    const sitio = anterior ? anterior.nextSibling : cont.firstChild;
    if (sitio !== el) cont.insertBefore(el, sitio);
    anterior = el;
  }
  for (const el of quedan.values()) el.remove();
}

// ---------- tabs ----------
function elegirPestana(p) {
  S.pestana = p;
  for (const el of document.querySelectorAll('.pestana')) el.hidden = el.dataset.pestana !== p;
  for (const b of document.querySelectorAll('#pestanas button')) b.setAttribute('aria-selected', String(b.dataset.pestana === p));
  dibujarCurva();
  dibujarAprendida();
}

// ---------- aim ----------
function ajustesVistos() {
  return L.ajustesAim({ ...S.registro.config, ...S.previa });
}

function dibujarCurva() {
  const canvas = $('grafica-curva');
  if (!S.registro || !canvas || canvas.offsetParent === null) return;
  const a = ajustesVistos();
  const moldeado = S.registro.config.aim_moldeado;
  const series = [
    { tramos: [[[0, 0], [1, 1]]], color: COLORES.lineal, ancho: 1.5, discontinua: true },
    { tramos: [L.puntosCurva(a)], color: moldeado ? COLORES.curva : '#5f7f70', ancho: 2.5 },
  ];
  const marcas = [0.25, 0.5, 0.75, 1].map((v) => [v, L.numero(v, 2)]);
  lienzo('grafica-curva', JSON.stringify([canvas.clientWidth, canvas.clientHeight, a, moldeado]), () => {
    S.escalaCurva = dibujarGrafica(canvas, {
      x: [0, 1], y: [0, 1], series,
      zonas: a.zona_muerta > 0 ? [{ desde: 0, hasta: Math.min(1, a.zona_muerta), color: COLORES.zona }] : [],
      etiquetasX: [[0, '0'], ...marcas], etiquetasY: [[0, '0'], ...marcas],
    });
  });
  // The right stick's present point on the curve: a mark over the plot, moved by the compositor.
  const marca = $('punto-curva');
  const t = S.tele;
  const vivo = Boolean(t && t.motor && S.escalaCurva);
  if (marca.hidden === vivo) marca.hidden = !vivo;
  if (vivo) {
    const mag = Math.min(1, Math.hypot(t.rx, t.ry));
    const [px, py] = S.escalaCurva(mag, moldeado ? L.moldear(mag, 0, a)[0] : mag);
    estilo(marca, 'transform', `translate(${px.toFixed(1)}px, ${py.toFixed(1)}px)`);
  }
}

const CLAVES_MOLDEO = ['aim_moldeado', 'aim_solo_apuntando', 'aim_zona_muerta', 'aim_zona_maxima', 'aim_expo', 'aim_expo_mezcla', 'aim_anti_zona_muerta', 'aim_suavizado'];
const CLAVES_BUFF = ['buff_aim', 'buff_force', 'buff_speed_deg', 'buff_ads', 'buff_ads_force', 'buff_ads_speed_deg'];

function pintarApuntado() {
  const reg = S.registro;
  seccion('curvas', [reg.curvas, reg.curva_activa], () => [
    reg.curvas.map((c) => h('button', { type: 'button', class: `curva${c.clave === reg.curva_activa ? ' activa' : ''}`, dataset: { curva: c.clave },
      'aria-pressed': String(c.clave === reg.curva_activa), onclick: () => orden('set_curva', c.clave) }, c.nombre)),
    h('span', { class: 'nota', id: 'curva-nota' }, reg.curva_activa ? '' : 'Ajuste a mano: no coincide con ninguna curva.'),
  ]);
  seccion('aim-controles', valoresDe(CLAVES_MOLDEO), () => controles(CLAVES_MOLDEO, dibujarCurva));
  seccion('aim-otros', valoresDe([...CLAVES_BUFF, 'ayudas_anti_zona_muerta']), () => h('div', { class: 'dos-columnas' },
    tarjeta('Buff aim', controles(CLAVES_BUFF),
      h('p', { class: 'nota' }, `Izquierdo: ${L.numero(reg.config.buff_speed_deg * 250, 0)} °/s · apuntando: ${L.numero(reg.config.buff_ads_speed_deg * 250, 0)} °/s`)),
    tarjeta('Ayudas', controles(['ayudas_anti_zona_muerta']))));
  dibujarCurva();
}

// ---------- macros and triggers ----------
function pintarMacros() {
  const reg = S.registro;
  const huerfanos = L.disparadoresHuerfanos(reg.config.triggers, [...reg.macros, ...reg.acciones_app].map((x) => x.nombre));
  seccion('macros', [reg.macros, reg.acciones_app, S.selector, S.botones, reg.motor, huerfanos], () => [
    huerfanos.length ? tarjeta('Botones que no lanzan nada',
      h('p', { class: 'nota' }, 'Estos botones apuntan a un macro que ya no existe: no lanzan nada, pero pueden seguir sin llegar al juego.'),
      h('ul', { class: 'lista-perfiles' }, huerfanos.map((x) => h('li', { dataset: { clave: x.clave } },
        h('span', { class: 'combo' }, x.clave.split('+').filter(Boolean).map((b) => h('kbd', {}, b))),
        h('span', { class: 'dato-suave' }, x.destino ? `→ «${x.destino}»` : '→ (nada)'),
        h('span', { class: 'acciones' }, h('button', { type: 'button', class: 'quitar-huerfano', onclick: () => orden('set_disparador', x.clave, '') }, 'Quitar')))))) : null,
    tarjeta('Macros', h('div', { class: 'lista-macros' }, reg.macros.map(tarjetaMacro))),
    tarjeta('Acciones de la app', h('p', { class: 'nota' }, 'Un botón del mando también puede pedirle algo a la app.'),
      h('div', { class: 'lista-macros' }, reg.acciones_app.map(tarjetaAccion))),
  ]);
}

function tarjetaMacro(m) {
  const tipo = { pasos: `${m.pasos} ${m.pasos === 1 ? 'paso' : 'pasos'}`, marcos: `${m.pasos} ${m.pasos === 1 ? 'marco' : 'marcos'}`, modo: m.es_rapid_fire ? 'interruptor' : 'sin secuencia' }[m.tipo] ?? m.tipo;
  const marcas = [
    m.es_rapid_fire && 'disparo rápido', m.bucle && 'en bucle', m.exclusivo && 'exclusivo', m.auto && 'automático con R2',
  ].filter(Boolean);
  const tiempos = [];
  if (m.duracion_base > 0) {
    tiempos.push(campoTiempo(m, 'duracion', 'Duración', m.duracion, `base ${L.milisegundos(m.duracion_base)}`));
  }
  if (m.cooldown !== null || m.auto) {
    tiempos.push(campoTiempo(m, 'cooldown', 'Espera entre arranques', m.cooldown ?? 0, ''));
  }
  return h('article', { class: 'macro', dataset: { macro: m.nombre } },
    h('div', { class: 'macro-cabeza' },
      h('span', { class: 'icono' }, icono(m.icono)),
      h('strong', {}, m.nombre),
      h('span', { class: 'etiqueta-tipo' }, tipo),
      h('button', { type: 'button', class: 'probar', disabled: !S.registro.motor,
        title: S.registro.motor ? 'Lanzarlo ahora, sin el mando' : 'Enciende el motor para probarlo: con la cadena apagada no llega al juego',
        onclick: (e) => probarMacro(m.nombre, e.currentTarget) }, 'Probar')),
    marcas.length ? h('div', { class: 'marcas' }, marcas.map((t) => h('span', { class: 'marca-macro' }, t))) : null,
    m.desc ? h('p', { class: 'desc' }, m.desc) : null,
    tiempos.length ? h('div', { class: 'tiempos' }, tiempos) : null,
    filaDisparador(m));
}

// A macro's icon is a character of its definition. The position indicator (U+2316) is in no font
// the program's dependencies ship, so it is drawn; any other character is shown as it is.
const SVG = 'http://www.w3.org/2000/svg';
function icono(texto) {
  if (texto !== '\u2316') return texto;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', texto);
  svg.dataset.icono = texto;
  const trazo = (nombre, atributos) => {
    const el = document.createElementNS(SVG, nombre);
    for (const [k, v] of Object.entries(atributos)) el.setAttribute(k, v);
    el.setAttribute('stroke', 'currentColor');
    el.setAttribute('stroke-width', '1.4');
    el.setAttribute('fill', 'none');
    svg.append(el);
  };
  trazo('circle', { cx: 8, cy: 8, r: 4.5 });
  trazo('path', { d: 'M8 1v4M8 11v4M1 8h4M11 8h4' });
  return svg;
}

function tarjetaAccion(a) {
  return h('article', { class: 'macro accion', dataset: { macro: a.nombre } },
    h('div', { class: 'macro-cabeza' }, h('strong', {}, a.titulo), h('code', { class: 'dato-suave' }, a.nombre)),
    h('p', { class: 'desc' }, a.desc),
    filaDisparador(a));
}

function campoTiempo(m, campo, etiqueta, valor, nota) {
  const caja = h('input', { type: 'text', class: 'num-caja', inputMode: 'decimal', value: L.numero(valor, 0), 'aria-label': `${etiqueta} de ${m.nombre}`, dataset: { campo } });
  caja.addEventListener('change', () => {
    const v = L.leerNumero(caja.value);
    if (v === null) caja.classList.add('mal');
    else orden('set_tiempo_macro', m.nombre, campo, v);
  });
  return h('label', { class: 'tiempo' }, h('span', {}, etiqueta), caja, h('span', { class: 'unidad' }, 'ms'), nota ? h('span', { class: 'dato-suave' }, nota) : null);
}

async function probarMacro(nombre, boton) {
  const ok = await orden('lanzar_macro', nombre);
  if (ok === true) {
    boton.textContent = 'Lanzado';
    boton.classList.add('hecho');
    setTimeout(() => {
      boton.textContent = 'Probar';
      boton.classList.remove('hecho');
    }, 1200);
  } else if (ok === false) {
    S.errorLocal = `«${nombre}» no se ha lanzado: no existe, ya está en marcha o no tiene nada que hacer`;
    pintarBanners();
  }
}

function filaDisparador(m) {
  const sel = S.selector && S.selector.nombre === m.nombre ? S.selector : null;
  const partes = [];
  if (m.disparador) {
    partes.push(h('span', { class: 'combo' }, m.disparador_botones.map((b) => h('kbd', {}, b))));
    partes.push(interruptor('Pasa al juego', m.disparador_pasa, (v) => orden('set_disparador_pasa', m.nombre, v),
      { class: 'interruptor pequeno', title: 'Los botones también llegan al juego' }));
    partes.push(h('button', { type: 'button', class: 'quitar', title: 'Quitar el botón', 'aria-label': `Quitar el botón de ${m.nombre}`, onclick: () => orden('quitar_disparador', m.nombre) }, '×'));
  } else {
    partes.push(h('span', { class: 'dato-suave' }, 'Sin botón'));
  }
  partes.push(h('button', { type: 'button', class: 'asignar', onclick: () => abrirSelector(m) }, m.disparador ? 'Cambiar…' : 'Asignar…'));
  return h('div', { class: 'disparador' }, h('div', { class: 'fila-disparador' }, partes), sel ? selectorBotones(m, sel) : null);
}

function abrirSelector(m) {
  S.selector = { nombre: m.nombre, botones: [...m.disparador_botones], pasa: null };
  pintarMacros();
}

// Who holds a key now, other than this macro: the owner loses it when the player saves.
function duenoDe(clave, nombre) {
  for (const x of [...S.registro.macros, ...S.registro.acciones_app]) {
    if (x.disparador === clave && x.nombre !== nombre) return x.titulo ?? x.nombre;
  }
  return null;
}

function selectorBotones(m, sel) {
  const clave = L.claveDisparador(sel.botones, S.botones);
  const pasaPorDefecto = new Set(sel.botones).size > 1;
  const pasa = sel.pasa ?? pasaPorDefecto;
  const dueno = clave ? duenoDe(clave, m.nombre) : null;
  const actualizar = (cambio) => {
    S.selector = { ...sel, ...cambio };
    pintarMacros();
  };
  return h('div', { class: 'selector-botones' },
    h('p', { class: 'nota' }, 'Elige hasta 3 botones que se mantienen a la vez.'),
    h('div', { class: 'rejilla-botones' }, S.botones.map((b) => h('button', {
      type: 'button', class: `boton-mando${sel.botones.includes(b) ? ' elegido' : ''}`, dataset: { boton: b },
      disabled: !sel.botones.includes(b) && sel.botones.length >= 3,
      onclick: () => actualizar({ botones: L.alternarBoton(sel.botones, b) }),
    }, b))),
    h('div', { class: 'fila-disparador' },
      h('span', { class: 'clave' }, clave ? clave : '(ningún botón)'),
      interruptor('Pasa al juego', pasa, (v) => actualizar({ pasa: v }), { class: 'interruptor pequeno' }),
      h('button', { type: 'button', class: 'primario guardar-disparador', disabled: !clave, onclick: () => {
        S.selector = null;
        orden('asignar_disparador', m.nombre, sel.botones, pasa);
      } }, 'Guardar'),
      h('button', { type: 'button', onclick: () => { S.selector = null; pintarMacros(); } }, 'Cancelar')),
    dueno ? h('p', { class: 'nota alerta' }, `«${clave}» lanza ahora «${dueno}»; al guardar pasará a «${m.nombre}».`) : null);
}

// ---------- recoil ----------
const CLAVES_MANUAL = ['recoil_enabled', 'recoil_solo_apuntando', 'recoil_vertical', 'recoil_horizontal', 'recoil_retardo_ms', 'recoil_subida_ms'];
const CLAVES_IA = ['recoil_ai_enabled', 'recoil_ai_solo_apuntando', 'recoil_ai_ritmo'];
const CAMPOS_ARMA = [['vertical', 'Vertical', 2], ['horizontal', 'Horizontal', 2], ['retardo_ms', 'Retardo ms', 0], ['subida_ms', 'Subida ms', 0]];

// The learner's state: live from the telemetry while the engine runs, else from the record.
const estadoIA = () => (S.tele && S.tele.motor && S.tele.ai) || S.registro.ai;

function pintarRetroceso() {
  const reg = S.registro;
  const ai = estadoIA();
  const activa = reg.config.arma_activa;
  const manda = reg.armas.some((a) => a.nombre === activa) ? `el arma «${activa}»` : 'los ajustes generales';
  seccion('retroceso', [valoresDe([...CLAVES_MANUAL, ...CLAVES_IA, 'arma_activa']), reg.armas], () => [
    tarjeta('Arma activa', h('div', { class: 'fila-ajuste' }, h('label', { class: 'etiqueta' }, 'Perfil de arma'), h('div', { class: 'control' }, selectorArma())),
      h('p', { class: 'nota' }, `Mandan los números de ${manda}. El retardo y la subida valen también para el retroceso aprendido.`)),
    h('div', { class: 'dos-columnas' },
      tarjeta('Retroceso manual (general)', controles(CLAVES_MANUAL)),
      tarjeta('Retroceso aprendido (IA)', controles(CLAVES_IA), h('div', { id: 'ia-estado' }))),
    tarjeta('Curvas aprendidas', h('canvas', { id: 'grafica-aprendida' }),
      h('p', { class: 'nota' }, h('span', { class: 'l-vertical' }, 'vertical (hacia abajo)'), ' ', h('span', { class: 'l-horizontal' }, 'horizontal (+ derecha)'),
        ` · tramos de ${L.numero((ai.tramo_s ?? 0.05) * 1000, 0)} ms; los huecos son tramos sin aprender.`)),
    tarjeta('Armas', tablaArmas()),
  ]);
  seccion('ia-estado', [{ ...ai, curva_v: 0, curva_h: 0 }, reg.ai_rafagas_confianza], () => estadoAprendizaje(ai));
  pintarEstadoIAVivo(ai);
  dibujarAprendida();
}

function estadoAprendizaje(ai) {
  const reg = S.registro;
  const dueno = ai.dueno ? `arma «${ai.dueno}»` : 'curva general';
  const g = ai.grabacion;
  return h('div', { class: 'estado-ia' },
    h('dl', {},
      h('dt', {}, 'Aprende para'), h('dd', { id: 'ia-dueno' }, dueno),
      h('dt', {}, 'Ráfagas'), h('dd', { id: 'ia-rafagas' }, `${ai.rafagas} de ${reg.ai_rafagas_confianza}`),
      h('dt', {}, 'Confianza'), h('dd', {}, h('div', { class: 'barra' }, h('div', { id: 'ia-confianza' })), h('span', { id: 'ia-confianza-texto', class: 'num' }, L.porcentaje(ai.confianza))),
      h('dt', {}, 'Medias'), h('dd', { id: 'ia-medias', class: 'num' }, `V ${L.numero(ai.vertical, 3)} · H ${L.numero(ai.horizontal, 3)}`),
      h('dt', {}, 'Calibración'), h('dd', { id: 'ia-calibrando' }, ai.calibrando ? 'esperando una ráfaga: apunta a una pared y vacía el cargador sin mover' : 'no'),
      g ? [h('dt', {}, 'Última grabación'), h('dd', {}, `${g.tramos} tramos, ${L.numero(g.duracion_s, 2)} s · V ${L.numero(g.vertical, 3)} · H ${L.numero(g.horizontal, 3)}`)] : null),
    h('div', { class: 'fila-botones' },
      h('button', { type: 'button', class: 'primario', id: 'calibrar', onclick: () => orden('calibrar_retroceso', S.registro.config.arma_activa) }, 'Calibrar'),
      h('button', { type: 'button', id: 'cancelar-calibracion', disabled: !ai.calibrando, onclick: () => orden('cancelar_calibracion') }, 'Cancelar calibración'),
      botonSeguro('Olvidar lo aprendido', () => orden('reiniciar_retroceso_ai'), { id: 'reiniciar-ia', title: `Borra la curva aprendida de la ${dueno}` })));
}

function pintarEstadoIAVivo(ai) {
  const barra = $('ia-confianza');
  if (barra) barra.style.width = `${Math.round(L.limitarUnidad(ai.confianza) * 100)}%`;
}

function dibujarAprendida() {
  const canvas = $('grafica-aprendida');
  if (!S.registro || !canvas || canvas.offsetParent === null) return;
  const ai = estadoIA();
  const curvaV = L.tramosConocidos(ai.curva_v, ai.curva_h, ai.rafagas);
  const curvaH = L.tramosConocidos(ai.curva_h, ai.curva_v, ai.rafagas);
  const firma = JSON.stringify([canvas.clientWidth, canvas.clientHeight, ai.tramo_s, curvaV, curvaH]);
  if (S.dibujados['grafica-aprendida'] === firma && canvas.width > 0) return;
  S.dibujados['grafica-aprendida'] = firma;
  const tramo = ai.tramo_s ?? 0.05;
  const total = tramo * Math.max(ai.curva_v?.length ?? 0, ai.curva_h?.length ?? 0, 1);
  const m = L.escalaSimetrica([ai.curva_v, ai.curva_h]);
  const paso = m > 0.5 ? 0.5 : m > 0.2 ? 0.1 : 0.05;
  const etiquetasY = [];
  for (let v = -m; v <= m + 1e-9; v += paso) etiquetasY.push([v, L.numero(v, paso < 0.1 ? 2 : 1)]);
  const etiquetasX = [];
  for (let s = 0; s <= total + 1e-9; s += 0.5) etiquetasX.push([s, `${L.numero(s, 1)} s`]);
  dibujarGrafica(canvas, {
    x: [0, total], y: [-m, m], etiquetasX, etiquetasY,
    series: [
      { tramos: L.tramosAprendidos(curvaH, tramo), color: COLORES.horizontal, ancho: 2, puntos: true },
      { tramos: L.tramosAprendidos(curvaV, tramo), color: COLORES.vertical, ancho: 2, puntos: true },
    ],
  });
}

// The weapon fields typed in a row, or null (and the bad box marked) when one is no number.
function camposArma(cajas) {
  const campos = {};
  for (const c of cajas) {
    const v = L.leerNumero(c.value);
    c.classList.toggle('mal', v === null);
    if (v === null) return null;
    campos[c.dataset.campo] = v;
  }
  return campos;
}

function tablaArmas() {
  const reg = S.registro;
  const filas = reg.armas.map((a) => {
    const cajas = CAMPOS_ARMA.map(([k, , dec]) => h('input', { type: 'text', class: 'num-caja', inputMode: 'decimal', value: L.numero(a[k], dec), dataset: { campo: k }, 'aria-label': `${k} de ${a.nombre}` }));
    const guardar = () => {
      const campos = camposArma(cajas);
      if (campos) orden('guardar_arma', a.nombre, campos);
    };
    for (const c of cajas) c.addEventListener('keydown', (e) => e.key === 'Enter' && guardar());
    const activa = a.nombre === reg.config.arma_activa;
    return h('tr', { dataset: { arma: a.nombre }, class: activa ? 'activa' : '' },
      h('td', {}, h('strong', {}, a.nombre), activa ? h('span', { class: 'marca-macro' }, 'activa') : null),
      cajas.map((c) => h('td', {}, c)),
      h('td', { class: 'num' }, String(a.ai_rafagas)),
      h('td', { class: 'acciones' },
        h('button', { type: 'button', class: 'guardar-arma', onclick: guardar }, 'Guardar'),
        activa ? null : h('button', { type: 'button', onclick: () => orden('set_arma', a.nombre) }, 'Usar'),
        h('button', { type: 'button', title: 'La hace activa y graba la próxima ráfaga', onclick: () => orden('calibrar_retroceso', a.nombre) }, 'Calibrar'),
        botonSeguro('Borrar', () => orden('borrar_arma', a.nombre))));
  });
  const nombre = h('input', { type: 'text', id: 'nueva-arma', placeholder: 'Nombre del arma', 'aria-label': 'Nombre del arma nueva' });
  const nuevas = CAMPOS_ARMA.map(([k, , dec]) => h('input', { type: 'text', class: 'num-caja', inputMode: 'decimal', dataset: { campo: k },
    value: L.numero(reg.config[{ vertical: 'recoil_vertical', horizontal: 'recoil_horizontal', retardo_ms: 'recoil_retardo_ms', subida_ms: 'recoil_subida_ms' }[k]], dec) }));
  const anadir = () => {
    const campos = camposArma(nuevas);
    if (campos) orden('guardar_arma', nombre.value, campos);
  };
  return h('table', { class: 'tabla-armas' },
    h('thead', {}, h('tr', {}, h('th', {}, 'Arma'), CAMPOS_ARMA.map(([, t]) => h('th', {}, t)), h('th', {}, 'Ráfagas IA'), h('th', {}, ''))),
    h('tbody', {}, filas.length ? filas : h('tr', {}, h('td', { colSpan: 7, class: 'dato-suave' }, 'Todavía no hay armas: añade una abajo.'))),
    h('tfoot', {}, h('tr', {}, h('td', {}, nombre), nuevas.map((c) => h('td', {}, c)), h('td', {}),
      h('td', {}, h('button', { type: 'button', class: 'primario', id: 'anadir-arma', onclick: anadir }, 'Añadir')))));
}

// ---------- profiles ----------
function pintarPerfiles() {
  const reg = S.registro;
  const activo = reg.config.perfil_activo;
  seccion('perfiles', [reg.perfiles, activo], () => {
    const nombre = h('input', { type: 'text', id: 'nombre-perfil', placeholder: 'Nombre del perfil', value: activo, 'aria-label': 'Nombre del perfil' });
    const guardar = () => orden('guardar_perfil', nombre.value);
    nombre.addEventListener('keydown', (e) => e.key === 'Enter' && guardar());
    return [
      tarjeta('Guardar los ajustes como perfil',
        h('p', { class: 'nota' }, 'Un perfil guarda todos los ajustes, botones asignados incluidos. Con el mismo nombre se sobrescribe.'),
        h('div', { class: 'fila-botones' }, nombre, h('button', { type: 'button', class: 'primario', id: 'guardar-perfil', onclick: guardar }, 'Guardar perfil'))),
      tarjeta('Perfiles guardados', reg.perfiles.length === 0 ? h('p', { class: 'dato-suave' }, 'Todavía no hay perfiles.') :
        h('ul', { class: 'lista-perfiles' }, reg.perfiles.map((p) => h('li', { dataset: { perfil: p }, class: p === activo ? 'activo' : '' },
          h('span', { class: 'nombre-perfil' }, p), p === activo ? h('span', { class: 'marca-macro' }, 'activo') : null,
          h('span', { class: 'acciones' },
            h('button', { type: 'button', class: 'cargar', onclick: () => orden('cargar_perfil', p) }, 'Cargar'),
            botonSeguro('Borrar', () => orden('borrar_perfil', p))))))),
    ];
  });
}

// ---------- HUD recognition ----------
function pintarHud() {
  const reg = S.registro;
  const det = reg.deteccion;
  seccion('hud', [det.resoluciones, det.plantillas, reg.config.deteccion_activa, reg.config.deteccion_resolucion, reg.armas.map((a) => a.nombre)], () => {
    const conPlantilla = new Set(det.plantillas);
    const arma = h('select', { id: 'arma-plantilla', 'aria-label': 'Arma de la plantilla' }, reg.armas.map((a) =>
      h('option', { value: a.nombre, selected: a.nombre === reg.config.arma_activa }, `${a.nombre}${conPlantilla.has(a.nombre) ? ' (ya tiene)' : ''}`)));
    return [
      tarjeta('Reconocimiento del arma por el HUD',
        controles(['deteccion_activa']),
        h('p', { class: 'nota' }, 'Mira dos veces por segundo la zona del HUD donde el juego escribe el arma y activa su perfil. Solo funciona con el motor encendido.'),
        h('div', { class: 'fila-ajuste' }, h('label', { class: 'etiqueta' }, 'Resolución del juego'),
          h('div', { class: 'control fila-botones' }, det.resoluciones.map((r) => h('button', {
            type: 'button', class: `curva${r === reg.config.deteccion_resolucion ? ' activa' : ''}`, dataset: { resolucion: r },
            'aria-pressed': String(r === reg.config.deteccion_resolucion), onclick: () => orden('set_resolucion', r),
          }, r))))),
      h('div', { class: 'dos-columnas' },
        tarjeta('Lo último que se ha visto', h('div', { id: 'hud-visto' })),
        tarjeta('Plantillas', det.plantillas.length ? h('div', { class: 'fila-botones' }, det.plantillas.map((p) => h('span', { class: 'chip neutro' }, p))) :
          h('p', { class: 'dato-suave' }, 'Ninguna todavía.'),
          reg.armas.length ? h('div', { class: 'fila-botones' }, arma, h('button', { type: 'button', class: 'primario', id: 'capturar', onclick: () => orden('capturar_plantilla', arma.value) }, 'Capturar plantilla')) :
            h('p', { class: 'dato-suave' }, 'Crea antes un arma en «Retroceso».'),
          h('p', { class: 'nota' }, 'Ten esa arma en la mano en una partida: se guarda lo que se ve ahora en la zona del HUD.'))),
    ];
  });
  seccion('hud-visto', [det.visto, det.puntuacion, det.fallo], () => h('dl', { class: 'datos' },
    h('dt', {}, 'Arma'), h('dd', {}, det.visto || '—'),
    h('dt', {}, 'Parecido'), h('dd', { class: 'num' }, L.numero(det.puntuacion, 3), h('span', { class: 'dato-suave' }, ' (cuenta desde 0,800)')),
    h('dt', {}, 'Fallo'), h('dd', { id: 'hud-fallo', class: det.fallo ? 'texto-mal' : '' }, det.fallo || 'ninguno')));
}

// ---------- tremor filter, rapid fire, light, chain ----------
function pintarFiltro() {
  const claves = ['filtro_temblor', 'filtro_ms', 'filtro_botones', 'rapid_fire', 'rf_on_ms', 'rf_gap_ms', 'luz_rapid_fire', 'luz_color_rafaga', 'luz_color_reposo', 'baja_latencia'];
  seccion('filtro', valoresDe(claves), () => h('div', { class: 'dos-columnas' },
    tarjeta('Filtro de temblor', h('p', { class: 'nota' }, 'Un botón filtrado solo llega al juego si se mantiene el tiempo indicado: evita pulsaciones sin querer de los sticks.'),
      controles(['filtro_temblor', 'filtro_ms', 'filtro_botones'])),
    tarjeta('Disparo rápido', controles(['rapid_fire', 'rf_on_ms', 'rf_gap_ms']),
      h('p', { class: 'nota' }, `Unos ${L.numero(1000 / Math.max(1, S.registro.config.rf_on_ms + S.registro.config.rf_gap_ms), 1)} disparos por segundo.`)),
    tarjeta('Barra de luz', controles(['luz_rapid_fire', 'luz_color_rafaga', 'luz_color_reposo'])),
    tarjeta('Cadena', controles(['baja_latencia']))));
}

// ---------- all settings ----------
function pintarTodos() {
  const reg = S.registro;
  const consulta = $('buscar-ajuste').value;
  const claves = Object.keys(reg.config).filter((c) => !OCULTO(c));
  seccion('todos', [claves.map((c) => reg.config[c]), consulta, reg.armas.length, reg.deteccion.resoluciones], () => {
    const grupos = new Map();
    for (const c of claves) {
      const m = describir(c, reg.config[c]);
      if (!L.coincideBusqueda(consulta, c, m.etiqueta, m.grupo)) continue;
      if (!grupos.has(m.grupo)) grupos.set(m.grupo, []);
      grupos.get(m.grupo).push(c);
    }
    if (grupos.size === 0) return h('p', { class: 'dato-suave' }, 'Ningún ajuste coincide.');
    return [...grupos].map(([g, cs]) => h('div', { class: 'grupo-ajustes' }, h('h4', {}, g),
      cs.map((c) => h('div', { class: 'ajuste-todos' }, control(c), h('code', { class: 'clave-ajuste' }, c)))));
  });
}

// ---------- live view ----------
function pintarBotonesVivo() {
  seccion('botones-vivo', S.botones, () => S.botones.map((b) => h('span', { class: 'boton-vivo', dataset: { boton: b } }, b.replace('DPAD_', '✚ ').replace('_', ' '))));
}

function salidaStick(t, lado) {
  // The position sent to the game, when the telemetry carries it; otherwise the page computes the
  // shaping of the right stick itself (buff and recoil then are not included).
  const kx = `salida_${lado}x`;
  const ky = `salida_${lado}y`;
  if (typeof t[kx] === 'number' && typeof t[ky] === 'number') return { punto: [t[kx], t[ky]], calculado: false };
  if (lado === 'r' && S.registro) return { punto: L.derechoMoldeado(t, { ...S.registro.config, ...S.previa }), calculado: true };
  return { punto: [t[`${lado}x`], t[`${lado}y`]], calculado: true };
}

// Writes a text or a style only when it changes: an unchanged page costs no layout.
function poner(id, texto) {
  const el = $(id);
  if (el.textContent !== texto) el.textContent = texto;
}

function estilo(el, prop, valor) {
  if (el.style[prop] !== valor) el.style[prop] = valor;
}

// Draws a canvas again only when what it would show changed.
function lienzo(id, firma, dibujar) {
  if (S.dibujados[id] === firma) return;
  S.dibujados[id] = firma;
  dibujar($(id));
}

const firmaPuntos = (puntos) => puntos.map((p) => (p ? `${p[0]},${p[1]}` : '')).join(';');
const trio = (v, decimales) => (Array.isArray(v) ? v.map((x) => L.numero(x, decimales)).join(' · ') : '—');

function pintarDirecto() {
  const t = S.tele;
  const vivo = Boolean(t && t.motor);
  $('directo').classList.toggle('en-marcha', vivo);
  const zona = S.registro?.config.aim_moldeado ? ajustesVistos().zona_muerta : 0;
  let calculado = false;
  for (const lado of ['l', 'r']) {
    const fis = vivo ? [t[`${lado}x`], t[`${lado}y`]] : null;
    const sal = vivo ? salidaStick(t, lado) : null;
    if (vivo) {
      S.rastros[`${lado}f`] = L.anadirRastro(S.rastros[`${lado}f`], fis);
      S.rastros[`${lado}s`] = L.anadirRastro(S.rastros[`${lado}s`], sal.punto);
      calculado ||= sal.calculado;
    } else {
      S.rastros[`${lado}f`] = [];
      S.rastros[`${lado}s`] = [];
    }
    const ancho = $(`stick-${lado}-fisico`).clientWidth;
    lienzo(`stick-${lado}-fisico`, `${ancho}|${vivo}|${firmaPuntos(S.rastros[`${lado}f`])}|${fis}`, (c) =>
      dibujarStick(c, { punto: fis, rastro: S.rastros[`${lado}f`], color: COLORES.fisico, activo: vivo }));
    const zm = lado === 'r' ? zona : 0;
    lienzo(`stick-${lado}-salida`, `${ancho}|${vivo}|${zm}|${firmaPuntos(S.rastros[`${lado}s`])}|${sal?.punto}`, (c) =>
      dibujarStick(c, { punto: sal?.punto, rastro: S.rastros[`${lado}s`], color: COLORES.salida, activo: vivo, zonaMuerta: zm }));
  }
  if ($('nota-calculado').hidden !== !calculado) $('nota-calculado').hidden = !calculado;
  for (const g of ['l2', 'r2']) {
    const v = vivo ? t[g] : 0;
    estilo($(`barra-${g}`), 'transform', `scaleX(${L.limitarUnidad(v).toFixed(2)})`);
    poner(`valor-${g}`, vivo ? L.numero(v, 2) : '—');
  }
  const fisicos = new Set(vivo ? t.botones : []);
  const salida = new Set(vivo ? t.salida_botones : []);
  for (const el of document.querySelectorAll('#botones-vivo .boton-vivo')) {
    const f = fisicos.has(el.dataset.boton);
    const o = salida.has(el.dataset.boton);
    if (el.classList.contains('fisico') !== f) el.classList.toggle('fisico', f);
    if (el.classList.contains('salida') !== o) el.classList.toggle('salida', o);
  }
  poner('macros-vivo', vivo ? (t.macros_en_curso.length ? t.macros_en_curso.join(', ') : 'ninguno') : '—');
  poner('rf-vivo', vivo ? (t.rapid_fire ? 'encendido' : 'apagado') : '—');
  const luz = vivo && Array.isArray(t.luz) && t.luz.length === 3 ? t.luz : null;
  estilo($('luz-vivo'), 'background', luz ? L.colorHex(luz) : 'transparent');
  poner('luz-texto', luz ? L.colorHex(luz) : '—');
  // The counters run by the thousand a second: read at twice a second they say as much, and a
  // frame that only moves a counter is a frame the browser does not have to draw.
  const ahora = performance.now();
  if (!vivo || !(ahora - S.contadoresEn < CONTADORES_MS)) {
    S.contadoresEn = vivo ? ahora : -Infinity;
    poner('luz-fallos', vivo ? L.contador(t.luz_fallos) : '—');
    poner('retrasos-vivo', vivo ? L.contador(t.retrasos) : '—');
    poner('leidos-vivo', vivo ? L.contador(t.leidos) : '—');
    poner('envios', vivo ? `${L.contador(t.envios)} envíos${S.ritmo !== null ? ` · ${L.numero(S.ritmo, 0)}/s` : ''}` : '');
  }
  pintarDosVias(vivo ? t : {});
  if (S.pestana === 'apuntado') dibujarCurva();
  if (S.pestana === 'retroceso' && vivo && S.registro) {
    seccion('ia-estado', [{ ...t.ai, curva_v: 0, curva_h: 0 }, S.registro.ai_rafagas_confianza], () => estadoAprendizaje(t.ai));
    pintarEstadoIAVivo(t.ai);
    dibujarAprendida();
  }
}

// What only a two-way controller reports (rumble asked by the game, motion, touch, battery): each
// block shows while its key is in the telemetry.
function pintarDosVias(t) {
  const bloque = (id, hay) => {
    const el = $(id);
    if (el.hidden === hay) el.hidden = !hay;
    return hay;
  };
  const ef = t.efectos;
  if (bloque('vivo-efectos', Boolean(ef && typeof ef === 'object'))) {
    for (const [k, id] of [['motor_fuerte', 'motor-fuerte'], ['motor_debil', 'motor-debil']]) {
      estilo($(`barra-${id}`), 'transform', `scaleX(${L.limitarUnidad(ef[k]).toFixed(2)})`);
      poner(`valor-${id}`, L.porcentaje(ef[k]));
    }
  }
  const mov = t.movimiento;
  if (bloque('vivo-movimiento', Boolean(mov && typeof mov === 'object'))) {
    poner('giro-vivo', `${trio(mov.giro, 1)} °/s`);
    poner('acel-vivo', `${trio(mov.acel, 2)} g`);
  }
  if (bloque('vivo-tactil', Array.isArray(t.tactil))) {
    const contactos = t.tactil.filter((c) => c && Number.isFinite(c.x) && Number.isFinite(c.y))
      .map((c) => ({ id: c.id, x: L.limitarUnidad(c.x), y: L.limitarUnidad(c.y) }));
    poner('tactil-texto', contactos.length ? `${contactos.length} ${contactos.length === 1 ? 'dedo' : 'dedos'}` : 'sin tocar');
    const c = $('tactil-lienzo');
    lienzo('tactil-lienzo', `${c.clientWidth}|${contactos.map((p) => `${p.id}:${p.x},${p.y}`).join(';')}`, (el) => dibujarTactil(el, contactos));
  }
  const bat = t.bateria;
  if (bloque('vivo-bateria', Boolean(bat && typeof bat === 'object'))) {
    const nivel = typeof bat.nivel === 'number' && bat.nivel >= 0 ? `${Math.round(bat.nivel)} %` : 'nivel desconocido';
    poner('bateria-vivo', bat.cargando ? `${nivel} · cargando` : nivel);
  }
}

// ---------- the whole page from one record ----------
function pintar(registro) {
  const antes = S.registro;
  S.registro = registro;
  if (antes && antes.motor && !registro.motor) S.tele = null;
  if (registro.motor && !document.hidden) bucleTelemetria();
  pintarCabecera();
  pintarBanners();
  pintarApuntado();
  pintarMacros();
  pintarRetroceso();
  pintarPerfiles();
  pintarHud();
  pintarFiltro();
  pintarTodos();
  pintarDirecto();
}

async function refrescar() {
  try {
    const r = await llamar('estado', []);
    respondio();
    if (S.errorLocal.startsWith('estado: ')) S.errorLocal = '';
    pintar(r);
  } catch (e) {
    fallo('estado', e);
  }
}

// The live view is drawn at most once per frame of the display, and not at all while the page
// is hidden: telemetry that comes faster only replaces what the next frame draws.
let cuadro = 0;
function pedirDibujo() {
  if (cuadro || document.hidden) return;
  cuadro = requestAnimationFrame(() => {
    cuadro = 0;
    if (S.registro) pintarDirecto();
  });
}

// ---------- polling ----------
// One loop each, never two: a loop that is sleeping when the page shows again just goes on.
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
const enMarcha = { estado: false, telemetria: false };

async function bucleEstado() {
  if (enMarcha.estado) return;
  enMarcha.estado = true;
  try {
    while (!document.hidden) {
      await refrescar();
      await dormir(ESTADO_MS);
    }
  } finally {
    enMarcha.estado = false;
  }
}

async function leerTelemetria() {
  try {
    const t = await llamar('telemetria', []);
    const muestra = t.motor ? { t: performance.now(), envios: t.envios } : null;
    const r = L.ritmoEnvios(S.muestraEnvios, muestra);
    if (r !== null) S.ritmo = S.ritmo === null ? r : S.ritmo * 0.8 + r * 0.2;
    if (!muestra) S.ritmo = null;
    if (!S.muestraEnvios || !muestra || muestra.t - S.muestraEnvios.t > 250) S.muestraEnvios = muestra;
    const cambio = S.registro && Boolean(t.motor) !== Boolean(S.registro.motor);
    S.tele = t;
    respondio();
    const firma = JSON.stringify({ ...t, envios: 0, retrasos: 0, leidos: 0, luz_fallos: 0 });
    S.quieto = firma === S.firmaTele ? S.quieto + 1 : 0;
    S.firmaTele = firma;
    pedirDibujo();
    // The engine went on or off from elsewhere (an app action, another window): fetch the record.
    if (cambio) refrescar();
    // With the engine off there is nothing live: the record's poll says when it goes on.
    if (!t.motor) return null;
    return S.quieto >= 4 ? TELEMETRIA_QUIETO_MS : TELEMETRIA_MS;
  } catch (e) {
    // A refusal here is not news for a banner: the record's poll reports what is wrong.
    if (e && e.sinRespuesta) fallo('telemetria', e);
    return REINTENTO_MS;
  }
}

async function bucleTelemetria() {
  if (enMarcha.telemetria) return;
  enMarcha.telemetria = true;
  try {
    while (!document.hidden) {
      const espera = await leerTelemetria();
      if (espera === null) break;
      await dormir(espera);
    }
  } finally {
    enMarcha.telemetria = false;
  }
}

function arrancar() {
  const nav = $('pestanas');
  for (const [k, titulo] of Object.entries(PESTANAS)) {
    nav.append(h('button', { type: 'button', role: 'tab', id: `pestana-${k}`, dataset: { pestana: k }, 'aria-controls': `panel-${k}`, onclick: () => elegirPestana(k) }, titulo));
  }
  for (const el of document.querySelectorAll('.pestana')) {
    el.id = `panel-${el.dataset.pestana}`;
    el.setAttribute('role', 'tabpanel');
    el.setAttribute('aria-labelledby', `pestana-${el.dataset.pestana}`);
  }
  elegirPestana(S.pestana);
  $('motor').addEventListener('click', async () => {
    S.ocupado = true;
    $('motor').disabled = true;
    await orden('alternar_motor');
    S.ocupado = false;
    if (S.registro) pintarCabecera();
  });
  $('buscar-ajuste').addEventListener('input', () => pintarTodos());
  // A rebuild that waited for the focus to leave runs now.
  document.addEventListener('focusout', () => setTimeout(() => S.registro && pintar(S.registro), 0));
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) {
      bucleEstado();
      bucleTelemetria();
    }
  });
  window.addEventListener('resize', () => S.registro && pedirDibujo());
  window.addEventListener('pointerup', () => { S.arrastrando = false; });
  // The field table first: the controls are drawn from it. Without it the page still works, with
  // plain boxes for the numbers.
  llamar('campos_ajustes', []).then((campos) => {
    S.campos = Object.fromEntries((Array.isArray(campos) ? campos : []).map((c) => [c.nombre, c]));
  }, (e) => fallo('campos_ajustes', e)).finally(() => {
    bucleEstado();
    bucleTelemetria();
  });
  llamar('botones_del_mando', []).then((b) => {
    S.botones = Array.isArray(b) ? b : [];
    if (S.registro) pintar(S.registro);
    pintarBotonesVivo();
  }, (e) => fallo('botones_del_mando', e));
}

arrancar();
