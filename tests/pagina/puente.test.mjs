// The bridge module: the window's script bridge when present, else the loopback API with its token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { crearPuente } from '../../webui/puente.js';

function respuesta(status, cuerpo) {
  return { ok: status >= 200 && status < 300, status, json: async () => (typeof cuerpo === 'string' ? JSON.parse(cuerpo) : cuerpo) };
}

test('in the desktop window the injected bridge answers, also when it appears after the module loads', async () => {
  const ventana = { location: { hash: '#t' }, fetch: () => assert.fail('no network call in the window') };
  const llamar = crearPuente(ventana);
  const llamadas = [];
  ventana.quorrel = { llamar: async (m, a) => (llamadas.push([m, a]), { motor: true }) };
  assert.deepEqual(await llamar('set_curva', ['rapido']), { motor: true });
  assert.deepEqual(llamadas, [['set_curva', ['rapido']]]);
  ventana.quorrel = { llamar: () => { throw new Error('método desconocido: x'); } };
  await assert.rejects(llamar('x'), /método desconocido: x/);
});

test('in a browser each call posts its arguments with the token from the fragment', async () => {
  const pedidas = [];
  const ventana = {
    location: { hash: '#a1b2c3' },
    fetch: async (url, op) => (pedidas.push([url, op]), respuesta(200, { ok: true })),
  };
  const llamar = crearPuente(ventana);
  assert.deepEqual(await llamar('asignar_disparador', ['YY', ['L1', 'SQUARE'], null]), { ok: true });
  assert.deepEqual(await llamar('estado'), { ok: true });
  const [url, op] = pedidas[0];
  assert.equal(url, '/api/asignar_disparador');
  assert.equal(op.method, 'POST');
  assert.equal(op.headers['X-Quorrel-Token'], 'a1b2c3');
  assert.equal(op.body, '["YY",["L1","SQUARE"],null]');
  assert.equal(pedidas[1][1].body, '[]');
});

test('a refusal, a broken answer or no server rejects with a readable message', async () => {
  const casos = [
    [async () => respuesta(403, { error: 'token no válido' }), /^Error: token no válido$/],
    [async () => respuesta(400, { nada: 1 }), /HTTP 400/],
    [async () => respuesta(502, '<html>'), /respuesta no válida de Quorrel \(HTTP 502\)/],
    // no server: the browser's own (English) reason stays out of what the player reads
    [async () => { throw new TypeError('Failed to fetch'); }, /^Error: Quorrel no responde$/],
  ];
  for (const [fetch, mensaje] of casos) {
    const llamar = crearPuente({ location: { hash: '' }, fetch });
    await assert.rejects(llamar('estado'), (e) => {
      assert.match(String(e), mensaje);
      // only a program out of reach puts the page in its "no answer" state, never a refusal
      assert.equal(Boolean(e.sinRespuesta), mensaje.source.includes('no responde'));
      return true;
    });
  }
});

test('a call with no answer in time is given up as a program that does not answer', async () => {
  const abortadas = [];
  const casos = [
    // a server that accepts and never answers; the call's signal cancels the request
    (url, op) => new Promise((_, rechazar) => op.signal.addEventListener('abort', () => {
      abortadas.push(url);
      rechazar(new Error('The operation was aborted.'));
    })),
    // headers came, the body never does
    async () => ({ ok: true, status: 200, json: () => new Promise(() => {}) }),
  ];
  for (const fetch of casos) {
    const llamar = crearPuente({ location: { hash: '' }, fetch }, { plazoMs: 20 });
    await assert.rejects(llamar('telemetria'), (e) => e.sinRespuesta && /^Error: Quorrel no responde$/.test(String(e)));
  }
  assert.deepEqual(abortadas, ['/api/telemetria']);
});
