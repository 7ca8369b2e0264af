// The page's own logic that draws nothing: shaping as the engine does it, the plots' points,
// trigger keys, value formats. Pure functions, so that node can test them without a browser.

const limitar = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Response curve of the aim stick: the same arithmetic as the engine's, so the plot shows what
// the game will receive.
export function curva(x, expo, mezcla) {
  x = limitar(x, 0, 1);
  if (!(expo > 0)) return x;
  const curvado = Math.pow(x, 1 + expo);
  const m = limitar(mezcla, 0, 1);
  return limitar(m * curvado + (1 - m) * x, 0, 1);
}

export function moldear(x, y, a) {
  const magnitud = Math.hypot(x, y);
  if (!(magnitud > 0)) return [0, 0];
  const tope = Math.max(a.zona_muerta + 0.01, Math.min(1, a.zona_maxima));
  if (magnitud <= a.zona_muerta) return [0, 0];
  let util = Math.min(1, (magnitud - a.zona_muerta) / (tope - a.zona_muerta));
  util = curva(util, a.expo, a.expo_mezcla);
  const anti = limitar(a.anti_zona_muerta, 0, 0.9);
  if (anti > 0) util = anti + util * (1 - anti);
  return [(x / magnitud) * util, (y / magnitud) * util];
}

// The six shaping values held by the settings record, under the names moldear() takes.
export function ajustesAim(config) {
  const n = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  return {
    zona_muerta: n(config.aim_zona_muerta, 0),
    zona_maxima: n(config.aim_zona_maxima, 1),
    expo: n(config.aim_expo, 0),
    expo_mezcla: n(config.aim_expo_mezcla, 1),
    anti_zona_muerta: n(config.aim_anti_zona_muerta, 0),
    suavizado: n(config.aim_suavizado, 0),
  };
}

// Points (input magnitude, output magnitude) of the response curve. Besides the even samples it
// takes both sides of the dead-zone edge and the full-output point, so that the anti-dead-zone
// jump is drawn as a step and the knee sits where it really is.
export function puntosCurva(a, muestras = 100) {
  const xs = new Set();
  for (let i = 0; i <= muestras; i++) xs.add(i / muestras);
  const zm = limitar(a.zona_muerta, 0, 1);
  const tope = Math.max(a.zona_muerta + 0.01, Math.min(1, a.zona_maxima));
  xs.add(zm);
  if (zm < 1) xs.add(Math.min(1, zm + 1e-6));
  if (tope <= 1) xs.add(tope);
  return [...xs].sort((p, q) => p - q).map((x) => [x, moldear(x, 0, a)[0]]);
}

// A learned curve (one entry per slice, null where never learned) as runs of points at the
// slices' centres; an unlearned slice breaks the line instead of being drawn as zero.
export function tramosAprendidos(curva, tramoS) {
  const tramos = [];
  let actual = [];
  (Array.isArray(curva) ? curva : []).forEach((v, i) => {
    if (typeof v === 'number' && Number.isFinite(v)) {
      actual.push([(i + 0.5) * tramoS, v]);
    } else if (actual.length) {
      tramos.push(actual);
      actual = [];
    }
  });
  if (actual.length) tramos.push(actual);
  return tramos;
}

// The slices a learned curve really holds. An owner that never learned is loaded as zeros in
// every slice, all counted as seen: zero bursts and nothing but zeros in both curves is that
// state, and it holds nothing learned (it shows no count of learned slices and no flat line).
export function tramosConocidos(curva, otra, rafagas) {
  const lista = Array.isArray(curva) ? curva : [];
  const ceros = (c) => (Array.isArray(c) ? c : []).every((v) => v === null || v === 0);
  if (!(rafagas > 0) && ceros(curva) && ceros(otra)) return lista.map(() => null);
  return lista;
}

// Half-height of a symmetric value axis that holds every value of the curves, at least `minimo`,
// rounded up to a tenth so that the grid lines fall on round numbers.
export function escalaSimetrica(curvas, minimo = 0.1) {
  let m = minimo;
  for (const c of curvas) {
    for (const v of Array.isArray(c) ? c : []) {
      if (typeof v === 'number' && Number.isFinite(v)) m = Math.max(m, Math.abs(v));
    }
  }
  return Math.ceil(m * 10 - 1e-9) / 10;
}

// Trigger key of a set of buttons, as the engine writes it: each button once, in the
// controller's display order (the list the bridge gives), unknown names after the known ones in
// code-point order, joined by "+".
export function claveDisparador(botones, orden) {
  const distintos = [...new Set(botones)];
  const puesto = (b) => {
    const i = orden.indexOf(b);
    return i < 0 ? orden.length : i;
  };
  distintos.sort((p, q) => puesto(p) - puesto(q) || (p < q ? -1 : p > q ? 1 : 0));
  return distintos.join('+');
}

// Picking buttons for a trigger: a click adds a button or takes it away; once `maximo` are
// picked, further buttons are refused (the engine accepts no more in one binding).
export function alternarBoton(elegidos, boton, maximo = 3) {
  if (elegidos.includes(boton)) return elegidos.filter((b) => b !== boton);
  if (elegidos.length >= maximo) return elegidos;
  return [...elegidos, boton];
}

// Numbers as a Spanish reader expects them: decimal comma, no minus sign on a rounded zero.
export function numero(v, decimales = 2) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  let t = v.toFixed(decimales);
  if (/^-0(\.0*)?$/.test(t)) t = t.slice(1);
  return t.replace('.', ',');
}

export function milisegundos(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  if (Math.abs(v) >= 1000) return `${numero(v / 1000, 2)} s`;
  return `${numero(v, Number.isInteger(v) ? 0 : 1)} ms`;
}

export function porcentaje(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return `${Math.round(v * 100)} %`;
}

// Whole numbers with thin thousands groups (12 345 678), for the counters.
export function contador(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return String(Math.trunc(v)).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
}

// Reads what a player typed into a number box: a comma or a point as decimal mark; null when it
// is no number, so that nothing is sent.
export function leerNumero(texto) {
  const t = String(texto).trim().replace(',', '.');
  if (!/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

export function colorHex(color) {
  if (!Array.isArray(color) || color.length !== 3) return '#000000';
  return `#${color.map((c) => limitar(Math.round(Number(c) || 0), 0, 255).toString(16).padStart(2, '0')).join('')}`;
}

export function hexAColor(hex) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(hex).trim());
  if (!m) return null;
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

// What kind of editor a setting needs, read from its current value (for a setting the field
// table does not describe).
export function tipoDeValor(v) {
  if (typeof v === 'boolean') return 'bool';
  if (typeof v === 'number') return 'numero';
  if (typeof v === 'string') return 'texto';
  if (Array.isArray(v) && v.length === 3 && v.every((c) => Number.isInteger(c) && c >= 0 && c <= 255)) return 'color';
  if (Array.isArray(v)) return 'lista';
  return 'mapa';
}

const CONTROL_POR_TIPO = { booleano: 'interruptor', real: 'desliz', entero: 'desliz', texto: 'texto', color: 'color' };

// How the page edits one setting: `campo`, the program's description of the field (label, help,
// kind, range, step, decimals, unit), under the page's `presentacion` (group, a control of its
// own, the tab where it is edited). A setting the program does not describe is edited by the kind
// of its value, under its own name.
export function describirControl(clave, campo, presentacion, valor) {
  const p = presentacion ?? {};
  const d = {
    grupo: p.grupo ?? 'Otros',
    etiqueta: campo?.etiqueta || clave,
    ayuda: campo?.ayuda || '',
    control: p.control ?? CONTROL_POR_TIPO[campo?.tipo] ?? null,
    donde: p.donde ?? null,
  };
  if (p.opciones) d.opciones = p.opciones;
  if (campo && typeof campo.minimo === 'number' && typeof campo.maximo === 'number') {
    Object.assign(d, { min: campo.minimo, max: campo.maximo, paso: campo.paso, decimales: campo.decimales, unidad: campo.unidad ?? '' });
  } else if (d.control === 'desliz') {
    d.control = null; // a slider needs its range
  }
  if (!d.control) d.control = { bool: 'interruptor', numero: 'numero', texto: 'texto', color: 'color' }[tipoDeValor(valor)] ?? 'solo_lectura';
  return d;
}

// A slider's range that always holds the current value: a hand-edited value outside the usual
// range must be shown as it is, never clamped by the control and sent back clamped.
export function rangoQueCabe(rango, valor) {
  const { min, max } = rango;
  if (typeof valor !== 'number' || !Number.isFinite(valor)) return { ...rango };
  return { ...rango, min: Math.min(min, valor), max: Math.max(max, valor) };
}

// Text for search: lower case without accents, so that "rafaga" finds "ráfaga".
export function plano(texto) {
  return String(texto).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export function coincideBusqueda(consulta, ...campos) {
  const palabras = plano(consulta).split(/\s+/).filter(Boolean);
  const todo = campos.map(plano).join(' ');
  return palabras.every((p) => todo.includes(p));
}

// Reports sent per second between two telemetry samples; null when there is nothing to compare
// (first sample, the counter restarted with a new chain, or no time passed).
export function ritmoEnvios(anterior, actual) {
  if (!anterior || !actual) return null;
  const dt = (actual.t - anterior.t) / 1000;
  const d = actual.envios - anterior.envios;
  if (!(dt > 0) || d < 0) return null;
  return d / dt;
}

// A stick's trail: the last `largo` positions, oldest first.
export function anadirRastro(rastro, punto, largo = 14) {
  const r = [...rastro, punto];
  return r.length > largo ? r.slice(r.length - largo) : r;
}

// A text shown in a banner until the player closes it; the same text comes back with every
// record, so only a different text shows the banner again.
export function bannerVisible(texto, cerrado) {
  return Boolean(texto) && texto !== cerrado;
}

// A fraction for a bar's width: 0 to 1, and 0 for anything that is not a number.
export function limitarUnidad(v) {
  return typeof v === 'number' && Number.isFinite(v) ? limitar(v, 0, 1) : 0;
}

// Bindings of the trigger map whose target is neither a macro nor an app action (a macro renamed
// or deleted by hand): they start nothing, yet may still hold their buttons back from the game,
// so the page lists them for removal.
export function disparadoresHuerfanos(triggers, nombres) {
  const conocidos = new Set(nombres);
  const out = [];
  for (const [clave, valor] of Object.entries(triggers && typeof triggers === 'object' ? triggers : {})) {
    const destino = valor && typeof valor === 'object' ? valor.macro : valor;
    const texto = typeof destino === 'string' ? destino : '';
    if (!conocidos.has(texto)) out.push({ clave, destino: texto });
  }
  return out;
}

// The right stick as the engine shapes it, from a telemetry sample and the settings, for when the
// telemetry does not carry what was sent: shaping is off, or waits for L2 past half way when it
// works only while aiming. Buff, recoil and smoothing are not included.
export function derechoMoldeado(t, config) {
  const fisico = [t.rx, t.ry];
  if (!config.aim_moldeado) return fisico;
  if (config.aim_solo_apuntando && !(t.l2 > 0.5)) return fisico;
  return moldear(t.rx, t.ry, ajustesAim(config));
}
