// The «Sesiones» view: the recording switch (with the file's size and length while it records),
// the recordings in the data folder, and for the chosen one the game-side sticks and triggers over
// time, replayed by the program under the current settings and, overlaid, under the recorded ones.
// Zoom: one burst at a time, or a stretch dragged on a plot.

import { crearPuente } from './puente.js';
import { COLORES } from './dibujo.js';

// A long session takes the program a few seconds to replay twice.
const llamar = crearPuente(globalThis, { plazoMs: 60000 });

const SERIES = [
  ['lx', 'Stick izquierdo X', -1, 1], ['ly', 'Stick izquierdo Y', -1, 1],
  ['rx', 'Stick derecho X', -1, 1], ['ry', 'Stick derecho Y', -1, 1],
  ['l2', 'Gatillo L2', 0, 1], ['r2', 'Gatillo R2', 0, 1],
];

const E = { grabacion: null, lista: [], elegida: null, datos: null, ventana: null, rafaga: -1, error: '', cargando: false };

function h(etiqueta, atributos = {}, ...hijos) {
  const el = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(atributos)) {
    if (k === 'class') el.className = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of hijos.flat()) if (c !== null && c !== undefined) el.append(c);
  return el;
}

const tamano = (b) => (b >= 1048576 ? `${(b / 1048576).toFixed(1)} MB` : `${(b / 1024).toFixed(0)} kB`);
const textoGrabacion = (g) => `${g.grabando ? 'Grabando' : 'Última'}: ${tamano(g.bytes)}, ${duracion(g.duracion_s)}${g.perdidas ? `, ${g.perdidas} líneas perdidas` : ''}${g.error ? ` (${g.error})` : ''}`;
const duracion = (s) => {
  const t = Math.max(0, Number(s) || 0);
  const m = Math.floor(t / 60);
  return m ? `${m} min ${Math.round(t % 60)} s` : `${t.toFixed(1)} s`;
};

async function leerGrabacion() {
  try {
    E.grabacion = await llamar('estado_grabacion', []);
  } catch (e) {
    E.error = e.message;
  }
}

async function leerLista() {
  try {
    E.lista = await llamar('sesiones', []);
  } catch (e) {
    E.error = e.message;
  }
}

async function alternarGrabacion() {
  try {
    const r = await llamar(E.grabacion?.grabando ? 'parar_grabacion' : 'iniciar_grabacion', []);
    E.error = r && typeof r.error === 'string' ? r.error : '';
  } catch (e) {
    E.error = e.message;
  }
  await leerGrabacion();
  await leerLista();
  pintar();
}

async function repetir(nombre, ventana = null) {
  E.elegida = nombre;
  E.ventana = ventana;
  E.cargando = true;
  pintar();
  try {
    E.datos = await llamar('repetir_sesion', [nombre, ventana ? ventana[0] : null, ventana ? ventana[1] : null]);
    E.error = E.datos ? '' : `no se puede repetir ${nombre}: ${(await llamar('estado', [])).error}`;
  } catch (e) {
    E.datos = null;
    E.error = e.message;
  }
  E.cargando = false;
  pintar();
}

// The bursts come from the whole session's replay, kept while zoomed in.
let rafagas = [];

function irARafaga(i) {
  if (i < 0 || i >= rafagas.length) return;
  E.rafaga = i;
  const [a, b] = rafagas[i];
  repetir(E.elegida, [Math.max(0, a - 0.25), b + 0.25]);
}

function dibujarSerie(canvas, t, actual, grabada, minimo, maximo, marcas) {
  const dpr = globalThis.devicePixelRatio || 1;
  const w = Math.max(1, canvas.clientWidth);
  const alto = Math.max(1, canvas.clientHeight);
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(alto * dpr);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = COLORES.fondo;
  ctx.fillRect(0, 0, w, alto);
  if (!t.length) return;
  const t0 = t[0];
  const t1 = t[t.length - 1] > t0 ? t[t.length - 1] : t0 + 1;
  const x = (v) => ((v - t0) / (t1 - t0)) * (w - 8) + 4;
  const y = (v) => alto - 4 - ((v - minimo) / (maximo - minimo)) * (alto - 8);
  ctx.fillStyle = COLORES.zona;
  for (const [a, b] of marcas) {
    if (b < t0 || a > t1) continue;
    ctx.fillRect(x(Math.max(a, t0)), 0, Math.max(1, x(Math.min(b, t1)) - x(Math.max(a, t0))), alto);
  }
  ctx.strokeStyle = COLORES.eje;
  ctx.beginPath();
  ctx.moveTo(0, y(0));
  ctx.lineTo(w, y(0));
  ctx.stroke();
  const linea = (v, color, discontinua) => {
    ctx.strokeStyle = color;
    ctx.lineWidth = 1.5;
    ctx.setLineDash(discontinua ? [4, 3] : []);
    ctx.beginPath();
    for (let i = 0; i < t.length; i++) {
      if (i) ctx.lineTo(x(t[i]), y(v[i]));
      else ctx.moveTo(x(t[i]), y(v[i]));
    }
    ctx.stroke();
    ctx.setLineDash([]);
  };
  linea(grabada, COLORES.fisico, true);
  linea(actual, COLORES.salida, false);
  ctx.fillStyle = COLORES.texto;
  ctx.font = '11px sans-serif';
  ctx.fillText(`${t0.toFixed(2)} s`, 4, 12);
  const fin = `${t1.toFixed(2)} s`;
  ctx.fillText(fin, w - 4 - ctx.measureText(fin).width, 12);
}

// Dragging across a plot zooms into that stretch.
function zoomArrastrando(canvas, t) {
  let inicio = null;
  const tiempo = (ev) => {
    const caja = canvas.getBoundingClientRect();
    const f = Math.min(1, Math.max(0, (ev.clientX - caja.left - 4) / Math.max(1, caja.width - 8)));
    return t[0] + f * (t[t.length - 1] - t[0]);
  };
  canvas.addEventListener('pointerdown', (ev) => { inicio = tiempo(ev); });
  canvas.addEventListener('pointerup', (ev) => {
    if (inicio === null) return;
    const fin = tiempo(ev);
    const [a, b] = inicio < fin ? [inicio, fin] : [fin, inicio];
    inicio = null;
    if (b - a > 0.01) {
      E.rafaga = -1;
      repetir(E.elegida, [a, b]);
    }
  });
}

function pintarGraficas(caja) {
  const d = E.datos;
  if (!d) return;
  if (!E.ventana) rafagas = d.rafagas ?? [];
  const controles = h('div', { class: 'fila-botones' },
    h('button', { type: 'button', onclick: () => { E.rafaga = -1; repetir(E.elegida); }, disabled: !E.ventana }, 'Toda la sesión'),
    h('button', { type: 'button', onclick: () => irARafaga(E.rafaga - 1), disabled: E.rafaga <= 0 }, '← Ráfaga anterior'),
    h('button', { type: 'button', id: 'sesion-siguiente-rafaga', onclick: () => irARafaga(E.rafaga + 1), disabled: E.rafaga >= rafagas.length - 1 }, 'Ráfaga siguiente →'),
    h('span', { class: 'dato-suave', id: 'sesion-rafaga' }, E.rafaga >= 0 ? `Ráfaga ${E.rafaga + 1} de ${rafagas.length}` : `${rafagas.length} ${rafagas.length === 1 ? 'ráfaga' : 'ráfagas'}`));
  caja.append(controles);
  caja.append(h('p', { class: 'nota' },
    h('span', { class: 'leyenda' }, h('i', { class: 'l-salida' }), 'ajustes actuales ', h('i', { class: 'l-fisico' }), 'ajustes de la grabación (discontinua)'),
    ` · ${d.t.length} puntos${d.paso > 1 ? ` (uno de cada ${d.paso} estados)` : ''}; arrastra sobre una gráfica para ampliar.`,
    d.cortada ? ' La grabación está cortada: se ve hasta su última línea entera.' : ''));
  const rejilla = h('div', { id: 'sesion-graficas', class: 'sesion-graficas' });
  caja.append(rejilla);
  for (const [clave, titulo, minimo, maximo] of SERIES) {
    const lienzo = h('canvas', { class: 'sesion-serie', dataset: { serie: clave, puntos: String(d.t.length) } });
    lienzo.style.width = '100%';
    lienzo.style.height = '90px';
    lienzo.style.display = 'block';
    rejilla.append(h('figure', {}, lienzo, h('figcaption', {}, titulo)));
    requestAnimationFrame(() => dibujarSerie(lienzo, d.t, d.actual[clave], d.grabada[clave], minimo, maximo, rafagas));
    zoomArrastrando(lienzo, d.t);
  }
}

function pintar() {
  const raiz = document.getElementById('sesiones');
  if (!raiz) return;
  raiz.replaceChildren();
  const g = E.grabacion;
  const grabando = !!g?.grabando;
  raiz.append(h('div', { class: 'tarjeta' },
    h('h3', {}, 'Grabar una sesión'),
    h('div', { class: 'fila-botones' },
      h('button', { type: 'button', id: 'grabar-sesion', class: grabando ? 'activo' : '', 'aria-pressed': String(grabando), onclick: alternarGrabacion },
        grabando ? 'Parar la grabación' : 'Grabar'),
      h('span', { id: 'grabacion-dato', class: 'dato-suave' },
        g ? textoGrabacion(g) : 'Sin grabar')),
    h('p', { class: 'nota' }, 'Se guarda cada pasada del mando con los ajustes, macros y armas del principio; repítela aquí o con quorrel-sim --sesion.')));
  const lista = h('div', { class: 'fila-botones', id: 'lista-sesiones' });
  for (const s of E.lista) {
    lista.append(h('button', { type: 'button', class: s.nombre === E.elegida ? 'activo' : '', dataset: { sesion: s.nombre }, onclick: () => { E.rafaga = -1; repetir(s.nombre); } },
      `${s.nombre} · ${duracion(s.duracion_s)} · ${tamano(s.bytes)}${s.completa ? '' : ' · cortada'}`));
  }
  const graficas = h('div', { class: 'tarjeta' },
    h('h3', {}, 'Grabaciones'),
    E.lista.length ? lista : h('p', { class: 'nota' }, 'No hay grabaciones en la carpeta de datos.'));
  if (E.error) graficas.append(h('p', { class: 'error', role: 'alert' }, E.error));
  if (E.cargando) graficas.append(h('p', { class: 'nota' }, 'Repitiendo la sesión…'));
  pintarGraficas(graficas);
  raiz.append(graficas);
}

// The size and length are polled while the view is open or a recording runs.
async function sondear() {
  const visible = !document.getElementById('sesiones')?.closest('.pestana')?.hidden;
  if (visible || E.grabacion?.grabando) {
    await leerGrabacion();
    if (!E.cargando) {
      const dato = document.getElementById('grabacion-dato');
      if (dato && E.grabacion) pintarDatoGrabacion(dato);
    }
  }
  setTimeout(sondear, 1000);
}

function pintarDatoGrabacion(dato) {
  const g = E.grabacion;
  const boton = document.getElementById('grabar-sesion');
  if (boton && (boton.getAttribute('aria-pressed') === 'true') !== !!g.grabando) {
    pintar();
    return;
  }
  dato.textContent = textoGrabacion(g);
}

async function arrancar() {
  await Promise.all([leerGrabacion(), leerLista()]);
  pintar();
  // Opening the view refreshes the list.
  document.getElementById('pestana-sesiones')?.addEventListener('click', async () => {
    await leerLista();
    pintar();
  });
  sondear();
}

arrancar();
