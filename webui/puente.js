// The one way the page reaches the program. In the desktop window the host injects
// `window.quorrel.llamar`; in a browser the page talks to the loopback server, with the per-run
// token that came in the address's fragment (a fragment never reaches a server log).

// A call that gets no whole answer within `plazoMs` is given up: a stalled program must show as
// one that does not answer, not as a page frozen on its last figures.
export function crearPuente(ventana = globalThis, { plazoMs = 5000 } = {}) {
  const porRed = async (metodo, args) => {
    const token = String(ventana.location?.hash ?? '').replace(/^#/, '');
    const corte = new AbortController();
    let reloj;
    const vencido = new Promise((_, rechazar) => {
      reloj = setTimeout(() => {
        corte.abort();
        rechazar(new Error('Quorrel no responde'));
      }, plazoMs);
    });
    const aTiempo = (promesa) => Promise.race([promesa, vencido]);
    try {
      let respuesta;
      try {
        respuesta = await aTiempo(ventana.fetch(`/api/${encodeURIComponent(metodo)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': token },
          body: JSON.stringify(args),
          signal: corte.signal,
        }));
      } catch (e) {
        if (corte.signal.aborted) throw new Error('Quorrel no responde');
        throw new Error(`sin conexión con Quorrel (${e.message})`);
      }
      let datos;
      try {
        datos = await aTiempo(respuesta.json());
      } catch {
        if (corte.signal.aborted) throw new Error('Quorrel no responde');
        throw new Error(`respuesta no válida de Quorrel (HTTP ${respuesta.status})`);
      }
      return comprobar(respuesta, datos);
    } finally {
      clearTimeout(reloj);
    }
  };

  const comprobar = (respuesta, datos) => {
    if (!respuesta.ok) {
      const texto = datos && typeof datos.error === 'string' ? datos.error : `HTTP ${respuesta.status}`;
      throw new Error(texto);
    }
    return datos;
  };

  // Asked on every call: the window's script may be injected after this module loads.
  return function llamar(metodo, args = []) {
    const q = ventana.quorrel;
    if (q && typeof q.llamar === 'function') {
      return new Promise((resolver) => resolver(q.llamar(metodo, args)));
    }
    return porRed(metodo, args);
  };
}
