// The one way the page reaches the program. In the desktop window the host injects
// `window.quorrel.llamar`; in a browser the page talks to the loopback server, with the per-run
// token that came in the address's fragment (a fragment never reaches a server log).

// A call that gets no whole answer within `plazoMs` is given up: a stalled program must show as
// one that does not answer, not as a page frozen on its last figures. Such a failure, and one
// where the program cannot be reached at all, is marked `sinRespuesta`; its text is the page's
// own (the browser's reason is in English and says nothing more to a player).
export const NO_RESPONDE = 'Quorrel no responde';

const sinRespuesta = () => Object.assign(new Error(NO_RESPONDE), { sinRespuesta: true });

export function crearPuente(ventana = globalThis, { plazoMs = 5000 } = {}) {
  const porRed = async (metodo, args) => {
    const token = String(ventana.location?.hash ?? '').replace(/^#/, '');
    const corte = new AbortController();
    let reloj;
    const vencido = new Promise((_, rechazar) => {
      reloj = setTimeout(() => {
        corte.abort();
        rechazar(sinRespuesta());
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
        if (e && e.sinRespuesta) throw e;
        throw sinRespuesta();
      }
      let datos;
      try {
        datos = await aTiempo(respuesta.json());
      } catch (e) {
        if (corte.signal.aborted || (e && e.sinRespuesta)) throw sinRespuesta();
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
