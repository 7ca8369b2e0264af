// How the page presents each setting of the record: its group, its Spanish label and the control
// that edits it. The values themselves always come from the record; a setting that this table does
// not know still appears in "Todos los ajustes" under its own name.

// Settings of the vision assist, which this product does not include: never shown.
export const OCULTO = (clave) => clave.startsWith('aim_yolo_');

const d = (min, max, paso, decimales, unidad = '') => ({ control: 'desliz', min, max, paso, decimales, unidad });
const ms = (max, paso = 1) => ({ control: 'desliz', min: 0, max, paso, decimales: 0, unidad: 'ms' });
const si = { control: 'interruptor' };

export const AJUSTES = {
  recoil_enabled: { grupo: 'Retroceso manual', etiqueta: 'Retroceso manual', ...si },
  recoil_vertical: { grupo: 'Retroceso manual', etiqueta: 'Fuerza vertical (hacia abajo)', ...d(0, 1, 0.01, 2) },
  recoil_horizontal: { grupo: 'Retroceso manual', etiqueta: 'Fuerza horizontal (+ derecha)', ...d(-1, 1, 0.01, 2) },
  recoil_retardo_ms: { grupo: 'Retroceso manual', etiqueta: 'Retardo al disparar', ...ms(1000, 5) },
  recoil_subida_ms: { grupo: 'Retroceso manual', etiqueta: 'Subida a fuerza plena', ...ms(1000, 5) },
  recoil_solo_apuntando: { grupo: 'Retroceso manual', etiqueta: 'Solo apuntando (L2)', ...si },

  recoil_ai_enabled: { grupo: 'Retroceso aprendido', etiqueta: 'Retroceso aprendido (IA)', ...si },
  recoil_ai_vertical: { grupo: 'Retroceso aprendido', etiqueta: 'Media vertical aprendida (general)', ...d(0, 1, 0.01, 3) },
  recoil_ai_horizontal: { grupo: 'Retroceso aprendido', etiqueta: 'Media horizontal aprendida (general)', ...d(-1, 1, 0.01, 3) },
  recoil_ai_rafagas: { grupo: 'Retroceso aprendido', etiqueta: 'Ráfagas aprendidas (general)', control: 'numero', paso: 1 },
  recoil_ai_ritmo: { grupo: 'Retroceso aprendido', etiqueta: 'Ritmo de aprendizaje', ...d(0.05, 1, 0.01, 2) },
  recoil_ai_solo_apuntando: { grupo: 'Retroceso aprendido', etiqueta: 'Solo apuntando (L2)', ...si },
  recoil_ai_curva_v: { grupo: 'Retroceso aprendido', etiqueta: 'Curva vertical aprendida (general)', control: 'curva', donde: 'retroceso' },
  recoil_ai_curva_h: { grupo: 'Retroceso aprendido', etiqueta: 'Curva horizontal aprendida (general)', control: 'curva', donde: 'retroceso' },

  ayudas_anti_zona_muerta: {
    grupo: 'Ayudas',
    etiqueta: 'Suelo de las ayudas (zona muerta del juego)',
    ayuda: 'Alarga el empuje del retroceso cuando tu stick está casi quieto, para que el juego no lo trague. También lo usa la calibración.',
    ...d(0, 0.9, 0.01, 2),
  },

  arma_activa: { grupo: 'Armas y HUD', etiqueta: 'Arma activa', control: 'arma' },
  deteccion_activa: { grupo: 'Armas y HUD', etiqueta: 'Reconocer el arma por el HUD', ...si },
  deteccion_resolucion: { grupo: 'Armas y HUD', etiqueta: 'Resolución de la pantalla del juego', control: 'resolucion' },

  aim_moldeado: { grupo: 'Apuntado', etiqueta: 'Moldear el stick derecho', ...si },
  aim_zona_muerta: { grupo: 'Apuntado', etiqueta: 'Zona muerta', ...d(0, 0.5, 0.005, 3) },
  aim_zona_maxima: { grupo: 'Apuntado', etiqueta: 'Zona máxima (salida completa)', ...d(0.2, 1, 0.005, 3) },
  aim_expo: { grupo: 'Apuntado', etiqueta: 'Curva (exponente)', ...d(0, 3, 0.05, 2) },
  aim_expo_mezcla: { grupo: 'Apuntado', etiqueta: 'Mezcla curva / lineal', ...d(0, 1, 0.01, 2) },
  aim_anti_zona_muerta: { grupo: 'Apuntado', etiqueta: 'Anti zona muerta', ...d(0, 0.9, 0.01, 2) },
  aim_suavizado: { grupo: 'Apuntado', etiqueta: 'Suavizado', ...d(0, 0.95, 0.01, 2) },
  aim_solo_apuntando: { grupo: 'Apuntado', etiqueta: 'Moldear solo apuntando (L2)', ...si },

  buff_aim: { grupo: 'Buff aim', etiqueta: 'Buff en el stick izquierdo', ...si },
  buff_force: { grupo: 'Buff aim', etiqueta: 'Radio (izquierdo)', ...d(0, 0.3, 0.001, 3) },
  buff_speed_deg: { grupo: 'Buff aim', etiqueta: 'Velocidad (izquierdo), grados por tick', ...d(0, 40, 0.5, 1) },
  buff_ads: { grupo: 'Buff aim', etiqueta: 'Buff en el stick derecho al apuntar', ...si },
  buff_ads_force: { grupo: 'Buff aim', etiqueta: 'Radio (apuntando)', ...d(0, 0.3, 0.001, 3) },
  buff_ads_speed_deg: { grupo: 'Buff aim', etiqueta: 'Velocidad (apuntando), grados por tick', ...d(0, 40, 0.5, 1) },

  baja_latencia: {
    grupo: 'Cadena',
    etiqueta: 'Baja latencia',
    ayuda: 'Espera cada informe del mando en vez de dormir 2 ms, con prioridad alta.',
    ...si,
  },

  filtro_temblor: { grupo: 'Filtro de temblor', etiqueta: 'Filtro de temblor', ...si },
  filtro_ms: { grupo: 'Filtro de temblor', etiqueta: 'Tiempo que hay que mantener el botón', ...ms(500, 5) },
  filtro_botones: { grupo: 'Filtro de temblor', etiqueta: 'Botones filtrados', control: 'filtro' },

  rapid_fire: { grupo: 'Disparo rápido', etiqueta: 'Disparo rápido en R2', ...si },
  rf_on_ms: { grupo: 'Disparo rápido', etiqueta: 'R2 pulsado en cada ciclo', ...ms(200) },
  rf_gap_ms: { grupo: 'Disparo rápido', etiqueta: 'R2 suelto en cada ciclo', ...ms(200) },

  perfil_activo: { grupo: 'Perfiles', etiqueta: 'Perfil activo', control: 'solo_lectura', donde: 'perfiles' },

  luz_rapid_fire: { grupo: 'Luz', etiqueta: 'Barra de luz según el disparo rápido', ...si },
  luz_color_rafaga: { grupo: 'Luz', etiqueta: 'Color con disparo rápido', control: 'color' },
  luz_color_reposo: { grupo: 'Luz', etiqueta: 'Color sin disparo rápido', control: 'color' },

  triggers: { grupo: 'Botones', etiqueta: 'Botones asignados', control: 'botones', donde: 'macros' },
};

export const PESTANAS = {
  apuntado: 'Apuntado',
  macros: 'Macros y botones',
  retroceso: 'Retroceso',
  perfiles: 'Perfiles',
  hud: 'HUD',
  filtro: 'Filtro y disparo',
  todos: 'Todos los ajustes',
};

export function meta(clave) {
  return AJUSTES[clave] ?? { grupo: 'Otros', etiqueta: clave, control: null };
}
