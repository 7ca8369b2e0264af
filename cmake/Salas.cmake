# Rooms: one folder of src/ = one static library, quorrel_<name>.
#
#   quorrel_sala(<name> [PURA]
#                FUENTES <sources>                 relative to the calling folder
#                [CARPETA <folder>]                under src/, when not the calling folder
#                [CABECERAS <headers>]             expose only these headers of the folder
#                                                  (patterns allowed: "*.hpp" leaves out subfolders)
#                [SALAS <rooms>]                   rooms its headers use (PUBLIC)
#                [SALAS_PRIVADAS <rooms>]          rooms only its sources use
#                [PUBLICAS <libraries>] [PRIVADAS <libraries>]   other libraries, PUBLIC or PRIVATE
#                [COSTURAS <headers>]              pure room: seam headers it may include
#                [PERMITIDAS <headers>]            pure room: system headers beyond the standard ones
#                [TOLERAR <symbols>])              pure room: symbols it may call beyond the list
#
# A room compiles with include paths to the rooms it links and no others: its public include folder,
# build/salas/<name>, holds only a link to its own source folder (or links to the headers it
# exposes), so that including a room it does not link fails to compile. Includes stay written from
# src/ ("motor/engine.hpp").
#
# A pure room is also checked by the build itself (cmake/salas.py): every header its translation
# units include, as the compiler saw them (-H, so macros and indirect inclusion through a room header
# count), must be an allowed standard header, a header of a pure room it links or one of its seams;
# and every symbol its archive leaves undefined must be defined in a pure room it links, in a seam
# it lists, or belong to the allowed run time (memory, strings, maths, exceptions, locks).
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUORREL_SRC_DIR "${CMAKE_SOURCE_DIR}/src" CACHE INTERNAL "Where the rooms' folders are")
set(QUORREL_SALAS_DIR "${CMAKE_BINARY_DIR}/salas" CACHE INTERNAL "Each room's include folder")
set(QUORREL_SALAS_PY "${CMAKE_CURRENT_LIST_DIR}/salas.py" CACHE INTERNAL "The pure rooms' checks")

# A link at `enlace` to `destino`, replacing whatever was there.
function(_quorrel_enlace destino enlace)
  if(IS_SYMLINK "${enlace}")
    file(READ_SYMLINK "${enlace}" actual)
    if(actual STREQUAL "${destino}")
      return()
    endif()
  endif()
  file(REMOVE_RECURSE "${enlace}")
  get_filename_component(padre "${enlace}" DIRECTORY)
  file(MAKE_DIRECTORY "${padre}")
  file(CREATE_LINK "${destino}" "${enlace}" SYMBOLIC)
endfunction()

function(quorrel_sala nombre)
  cmake_parse_arguments(PARSE_ARGV 1 S "PURA" "CARPETA"
    "FUENTES;CABECERAS;SALAS;SALAS_PRIVADAS;PUBLICAS;PRIVADAS;COSTURAS;PERMITIDAS;TOLERAR")
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorrel_sala(${nombre}): unknown arguments ${S_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT S_PURA AND (S_COSTURAS OR S_PERMITIDAS OR S_TOLERAR))
    message(FATAL_ERROR "quorrel_sala(${nombre}): COSTURAS, PERMITIDAS and TOLERAR are for pure rooms")
  endif()
  if(S_PURA AND S_PRIVADAS)
    message(FATAL_ERROR "quorrel_sala(${nombre}): a pure room links no system library (${S_PRIVADAS})")
  endif()
  if(S_CARPETA)
    set(carpeta "${S_CARPETA}")
  else()
    file(RELATIVE_PATH carpeta "${QUORREL_SRC_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(origen "${QUORREL_SRC_DIR}/${carpeta}")
  set(destino "quorrel_${nombre}")

  # The include folder: build/salas/<name>/<folder> is the source folder, or holds its exposed headers.
  set(raiz "${QUORREL_SALAS_DIR}/${nombre}")
  if(S_CABECERAS)
    if(IS_SYMLINK "${raiz}/${carpeta}")
      file(REMOVE "${raiz}/${carpeta}")
    endif()
    file(REMOVE_RECURSE "${raiz}/${carpeta}")
    set(cabeceras)
    foreach(patron IN LISTS S_CABECERAS)
      if(patron MATCHES "[*?]")
        file(GLOB halladas CONFIGURE_DEPENDS RELATIVE "${origen}" "${origen}/${patron}")
        list(APPEND cabeceras ${halladas})
      else()
        list(APPEND cabeceras "${patron}")
      endif()
    endforeach()
    foreach(cabecera IN LISTS cabeceras)
      _quorrel_enlace("${origen}/${cabecera}" "${raiz}/${carpeta}/${cabecera}")
    endforeach()
  else()
    _quorrel_enlace("${origen}" "${raiz}/${carpeta}")
  endif()

  if(S_FUENTES)
    add_library(${destino} STATIC ${S_FUENTES})
    set(publico PUBLIC)
    set(privado PRIVATE)
  else()
    add_library(${destino} INTERFACE)
    set(publico INTERFACE)
    set(privado INTERFACE)
  endif()
  target_include_directories(${destino} ${publico} "${raiz}")
  list(TRANSFORM S_SALAS PREPEND quorrel_ OUTPUT_VARIABLE salas)
  list(TRANSFORM S_SALAS_PRIVADAS PREPEND quorrel_ OUTPUT_VARIABLE salas_privadas)
  target_link_libraries(${destino} ${publico} ${salas} ${S_PUBLICAS})
  if(S_FUENTES)
    target_link_libraries(${destino} PRIVATE ${salas_privadas} ${S_PRIVADAS} quorrel_opciones)
  endif()

  # What the checks need to know of the room, read at build time (the rooms it links may be
  # defined after it).
  set(costuras)
  foreach(c IN LISTS S_COSTURAS)
    list(APPEND costuras "\"${QUORREL_SRC_DIR}/${c}\"")
  endforeach()
  set(salas_json)
  foreach(s IN LISTS S_SALAS S_SALAS_PRIVADAS)
    list(APPEND salas_json "\"${s}\"")
  endforeach()
  set(permitidas)
  foreach(p IN LISTS S_PERMITIDAS)
    list(APPEND permitidas "\"${p}\"")
  endforeach()
  set(tolerar)
  foreach(t IN LISTS S_TOLERAR)
    string(REPLACE "\\" "\\\\" t "${t}")
    string(REPLACE "\"" "\\\"" t "${t}")
    list(APPEND tolerar "\"${t}\"")
  endforeach()
  set(sistema)
  # (and, on Windows, the folder of the headers the build copies there: cmake/TercerosWindows.cmake)
  foreach(d IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES QUORREL_CABECERAS_TERCEROS)
    list(APPEND sistema "\"${d}\"")
  endforeach()
  if(S_PURA)
    set(pura true)
  else()
    set(pura false)
  endif()
  if(S_FUENTES)
    set(archivo "\"$<TARGET_FILE:${destino}>\"")
  else()
    set(archivo null)
  endif()
  list(JOIN costuras ", " costuras)
  list(JOIN salas_json ", " salas_json)
  list(JOIN permitidas ", " permitidas)
  list(JOIN tolerar ", " tolerar)
  list(JOIN sistema ", " sistema)
  set(descripcion "${QUORREL_SALAS_DIR}/${nombre}.json")
  file(GENERATE OUTPUT "${descripcion}" CONTENT "{
  \"nombre\": \"${nombre}\",
  \"pura\": ${pura},
  \"carpeta\": \"${origen}\",
  \"archivo\": ${archivo},
  \"salas\": [${salas_json}],
  \"costuras\": [${costuras}],
  \"permitidas\": [${permitidas}],
  \"tolerar\": [${tolerar}],
  \"fuentes\": \"${QUORREL_SRC_DIR}\",
  \"sistema\": [${sistema}]
}
")

  if(S_PURA AND S_FUENTES)
    # Every translation unit: the compiler's own account of what it included (checked again when
    # the rules change).
    set_property(SOURCE ${S_FUENTES} APPEND PROPERTY OBJECT_DEPENDS "${QUORREL_SALAS_PY}" "${descripcion}")
    set_property(TARGET ${destino} PROPERTY CXX_COMPILER_LAUNCHER
      "${Python3_EXECUTABLE}" "${QUORREL_SALAS_PY}" cabeceras "${descripcion}" --
      ${CMAKE_CXX_COMPILER_LAUNCHER})
    # The archive: what it leaves for the linker to find elsewhere.
    add_custom_command(TARGET ${destino} POST_BUILD
      COMMAND "${Python3_EXECUTABLE}" "${QUORREL_SALAS_PY}" simbolos "${descripcion}" "${CMAKE_NM}"
      COMMENT "Checking the symbols the pure room ${nombre} calls"
      VERBATIM)
  endif()
endfunction()
