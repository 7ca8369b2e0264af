// Canvas drawing: the sticks of the live view and the small line plots.

export const COLORES = {
  fondo: '#0e1524',
  rejilla: '#1f2a3f',
  eje: '#34445f',
  texto: '#8a9bb8',
  fisico: '#4cc2ff',
  salida: '#ffb23e',
  vertical: '#4cc2ff',
  horizontal: '#c58bff',
  curva: '#5ee0a0',
  lineal: '#3a4966',
  zona: 'rgba(255, 92, 92, 0.12)',
};

// Sizes the canvas's pixels to its box and the screen's density; returns the context and the box
// in CSS pixels.
function preparar(canvas) {
  const dpr = globalThis.devicePixelRatio || 1;
  const w = Math.max(1, canvas.clientWidth);
  const h = Math.max(1, canvas.clientHeight);
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return { ctx, w, h };
}

// One stick: the unit circle, the trail and the present position (Y positive up, as the engine).
export function dibujarStick(canvas, { punto, rastro = [], color, zonaMuerta = 0, activo = true }) {
  const { ctx, w, h } = preparar(canvas);
  // What is drawn, readable without decoding pixels (tests, accessibility tools).
  canvas.dataset.punto = activo && punto ? punto.map((v) => v.toFixed(3)).join(',') : '';
  const r = Math.min(w, h) / 2 - 4;
  const cx = w / 2;
  const cy = h / 2;
  const aPantalla = ([x, y]) => [cx + x * r, cy - y * r];

  ctx.fillStyle = COLORES.fondo;
  ctx.beginPath();
  ctx.arc(cx, cy, r, 0, Math.PI * 2);
  ctx.fill();
  ctx.strokeStyle = COLORES.eje;
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.strokeStyle = COLORES.rejilla;
  ctx.beginPath();
  ctx.moveTo(cx - r, cy);
  ctx.lineTo(cx + r, cy);
  ctx.moveTo(cx, cy - r);
  ctx.lineTo(cx, cy + r);
  ctx.stroke();
  if (zonaMuerta > 0) {
    ctx.fillStyle = COLORES.zona;
    ctx.beginPath();
    ctx.arc(cx, cy, r * Math.min(1, zonaMuerta), 0, Math.PI * 2);
    ctx.fill();
  }
  if (!activo || !punto) return;

  for (let i = 1; i < rastro.length; i++) {
    const [x0, y0] = aPantalla(rastro[i - 1]);
    const [x1, y1] = aPantalla(rastro[i]);
    ctx.globalAlpha = (i / rastro.length) * 0.7;
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
  const [px, py] = aPantalla(punto);
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.arc(px, py, 5, 0, Math.PI * 2);
  ctx.fill();
}

// A line plot. `series`: [{tramos: [[[x, y], ...], ...], color, ancho, puntos}]; `marcas`:
// vertical lines {x, color, texto}; `punto`: one highlighted {x, y, color}. Answers the mapping
// from values to the canvas's CSS pixels.
export function dibujarGrafica(canvas, { x: [x0, x1], y: [y0, y1], series, marcas = [], punto = null,
  etiquetasX = [], etiquetasY = [], zonas = [] }) {
  const { ctx, w, h } = preparar(canvas);
  const m = { izq: 34, der: 16, arr: 8, aba: 20 };
  const aw = w - m.izq - m.der;
  const ah = h - m.arr - m.aba;
  const X = (v) => m.izq + ((v - x0) / (x1 - x0)) * aw;
  const Y = (v) => m.arr + (1 - (v - y0) / (y1 - y0)) * ah;

  ctx.fillStyle = COLORES.fondo;
  ctx.fillRect(m.izq, m.arr, aw, ah);
  for (const z of zonas) {
    ctx.fillStyle = z.color;
    ctx.fillRect(X(z.desde), m.arr, X(z.hasta) - X(z.desde), ah);
  }
  ctx.font = '10px system-ui, sans-serif';
  ctx.fillStyle = COLORES.texto;
  ctx.strokeStyle = COLORES.rejilla;
  ctx.lineWidth = 1;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const [v, t] of etiquetasY) {
    ctx.beginPath();
    ctx.moveTo(m.izq, Math.round(Y(v)) + 0.5);
    ctx.lineTo(m.izq + aw, Math.round(Y(v)) + 0.5);
    ctx.stroke();
    ctx.fillText(t, m.izq - 4, Y(v));
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (const [v, t] of etiquetasX) {
    ctx.beginPath();
    ctx.moveTo(Math.round(X(v)) + 0.5, m.arr);
    ctx.lineTo(Math.round(X(v)) + 0.5, m.arr + ah);
    ctx.stroke();
    ctx.fillText(t, X(v), m.arr + ah + 4);
  }
  for (const mk of marcas) {
    ctx.strokeStyle = mk.color;
    ctx.setLineDash([3, 3]);
    ctx.beginPath();
    ctx.moveTo(X(mk.x), m.arr);
    ctx.lineTo(X(mk.x), m.arr + ah);
    ctx.stroke();
    ctx.setLineDash([]);
  }
  ctx.save();
  ctx.beginPath();
  ctx.rect(m.izq, m.arr, aw, ah);
  ctx.clip();
  for (const s of series) {
    ctx.strokeStyle = s.color;
    ctx.fillStyle = s.color;
    ctx.lineWidth = s.ancho ?? 2;
    if (s.discontinua) ctx.setLineDash([4, 4]);
    for (const tramo of s.tramos) {
      ctx.beginPath();
      tramo.forEach(([px, py], i) => (i ? ctx.lineTo(X(px), Y(py)) : ctx.moveTo(X(px), Y(py))));
      ctx.stroke();
      if (s.puntos) {
        for (const [px, py] of tramo) ctx.fillRect(X(px) - 1.5, Y(py) - 1.5, 3, 3);
      }
    }
    ctx.setLineDash([]);
  }
  if (punto) {
    ctx.fillStyle = punto.color;
    ctx.beginPath();
    ctx.arc(X(punto.x), Y(punto.y), 4.5, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
  ctx.strokeStyle = COLORES.eje;
  ctx.strokeRect(m.izq + 0.5, m.arr + 0.5, aw - 1, ah - 1);
  // Where a value falls on the canvas, in CSS pixels: a mark that moves on its own is laid over
  // the plot instead of drawing the plot again.
  return (vx, vy) => [X(vx), Y(vy)];
}

// The touch pad seen from above (its width about twice its height) and each active contact on
// it; x and y run 0..1 from the top left corner.
export function dibujarTactil(canvas, contactos) {
  const { ctx, w, h } = preparar(canvas);
  canvas.dataset.puntos = contactos.map((c) => `${c.id}:${c.x.toFixed(2)},${c.y.toFixed(2)}`).join(' ');
  ctx.fillStyle = COLORES.fondo;
  ctx.strokeStyle = COLORES.eje;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.rect(0.5, 0.5, w - 1, h - 1);
  ctx.fill();
  ctx.stroke();
  ctx.font = '10px system-ui, sans-serif';
  for (const c of contactos) {
    const x = 4 + c.x * (w - 8);
    const y = 4 + c.y * (h - 8);
    ctx.fillStyle = COLORES.fisico;
    ctx.beginPath();
    ctx.arc(x, y, 5, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = COLORES.texto;
    ctx.fillText(String(c.id), x + 7, y + 3);
  }
}
