; The Windows installer: per user (no administrator rights), into %LOCALAPPDATA%\Programs\Quorrel,
; with a Start-menu entry, the panel page and the factory profiles, a page that says whether the
; two drivers the program needs are there and where to get them, and an uninstaller that takes
; away the program and leaves the player's files (bin\profiles) where they are.
;
; Built by scripts/instalador-windows.sh, which lays out the tree it packs:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.0 -DRAIZ=<tree> -DSALIDA=<setup.exe> quorrel.nsi
; The tree: bin\*.exe, share\quorrel\ (webui, profiles), quorrel.ico. The program takes the folder
; beside bin as its resources and writes the player's files in bin\profiles.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | RAIZ | SALIDA
  !error "VERSION, RAIZ and SALIDA must be given with -D"
!endif

!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define CLAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorrel"
!define CLAVE_PROGRAMA "Software\Quorrel"
!define URL_VIGEMBUS "https://github.com/nefarius/ViGEmBus/releases"
!define URL_HIDHIDE "https://github.com/nefarius/HidHide/releases"
; Where the program looks for the hiding tool's client, in this order.
!define HIDHIDE_CLI_X64 "C:\Program Files\Nefarius Software Solutions\HidHide\x64\HidHideCLI.exe"
!define HIDHIDE_CLI "C:\Program Files\Nefarius Software Solutions\HidHide\HidHideCLI.exe"

Name "Quorrel"
OutFile "${SALIDA}"
InstallDir "$LOCALAPPDATA\Programs\Quorrel"
InstallDirRegKey HKCU "${CLAVE_PROGRAMA}" "InstallDir"
RequestExecutionLevel user
BrandingText "Quorrel ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Quorrel"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de Quorrel"
VIAddVersionKey /LANG=0 "LegalCopyright" "Quorrel"

!define MUI_ICON "${RAIZ}\quorrel.ico"
!define MUI_UNICON "${RAIZ}\quorrel.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
Page custom PaginaControladores
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\quorrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Quorrel"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

Var Dialogo
Var Enlace

Section "Quorrel" SeccionPrograma
  SectionIn RO
  SetOutPath "$INSTDIR\bin"
  File "${RAIZ}\bin\*.exe"
  ; Replaced whole: the resources are the program's, never the player's.
  RMDir /r "$INSTDIR\share\quorrel"
  SetOutPath "$INSTDIR\share\quorrel"
  File /r "${RAIZ}\share\quorrel\*"
  SetOutPath "$INSTDIR"
  File "${RAIZ}\quorrel.ico"
  WriteUninstaller "$INSTDIR\desinstalar.exe"

  CreateShortcut "$SMPROGRAMS\Quorrel.lnk" "$INSTDIR\bin\quorrel.exe" "" "$INSTDIR\quorrel.ico" 0

  WriteRegStr HKCU "${CLAVE_PROGRAMA}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayName" "Quorrel"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\quorrel.ico"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "Publisher" "Quorrel"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "EstimatedSize" "$0"
SectionEnd

; 1 on the stack when the virtual bus driver's service is registered, else 0.
Function VigemPresente
  ClearErrors
  ReadRegDWORD $0 HKLM "SYSTEM\CurrentControlSet\Services\ViGEmBus" "Type"
  ${If} ${Errors}
    Push 0
  ${Else}
    Push 1
  ${EndIf}
FunctionEnd

; 1 on the stack when the hiding tool's client is where the program looks for it, else 0.
Function HidHidePresente
  ${If} ${FileExists} "${HIDHIDE_CLI_X64}"
  ${OrIf} ${FileExists} "${HIDHIDE_CLI}"
    Push 1
  ${Else}
    Push 0
  ${EndIf}
FunctionEnd

Function AbrirEnlace
  Pop $0
  ${NSD_GetText} $0 $1
  ExecShell "open" "$1"
FunctionEnd

; One driver's line (at Y dialog units): what it is for and, when it is missing, a link (at
; Y_ENLACE) to where it is published.
!macro LineaControlador Y Y_ENLACE PRESENTE NOMBRE PARA URL
  ${If} ${PRESENTE} == 1
    ${NSD_CreateLabel} 0 ${Y}u 100% 20u "${NOMBRE}: instalado."
    Pop $0
  ${Else}
    ${NSD_CreateLabel} 0 ${Y}u 100% 20u "${NOMBRE}: no está instalado. ${PARA} Descárgalo de:"
    Pop $0
    ${NSD_CreateLink} 0 ${Y_ENLACE}u 100% 12u "${URL}"
    Pop $Enlace
    ; The system's link colour is faint on some themes: a plain blue reads everywhere.
    SetCtlColors $Enlace 0000CC transparent
    ${NSD_OnClick} $Enlace AbrirEnlace
  ${EndIf}
!macroend

Function PaginaControladores
  !insertmacro MUI_HEADER_TEXT "Controladores" "Quorrel necesita dos controladores de Windows que se instalan aparte."
  nsDialogs::Create 1018
  Pop $Dialogo
  ${If} $Dialogo == error
    Abort
  ${EndIf}
  Call VigemPresente
  Pop $2
  Call HidHidePresente
  Pop $3
  !insertmacro LineaControlador 0 22 $2 "ViGEmBus" "Sin él los juegos no ven el mando virtual." "${URL_VIGEMBUS}"
  !insertmacro LineaControlador 44 66 $3 "HidHide" "Sin él los juegos ven también el mando físico y reciben cada pulsación dos veces." "${URL_HIDHIDE}"
  ${If} $2 == 1
  ${AndIf} $3 == 1
    ${NSD_CreateLabel} 0 96u 100% 20u "Todo listo: Quorrel puede encender la cadena."
  ${Else}
    ${NSD_CreateLabel} 0 96u 100% 20u "Puedes instalarlos ahora o más tarde; Quorrel avisa al encender la cadena mientras falte alguno."
  ${EndIf}
  Pop $0
  nsDialogs::Show
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Quorrel.lnk"
  ; Every program of the folder, the one renamed with the machine's serial included; the
  ; player's files (profiles) stay, and so does the folder that holds them.
  Delete "$INSTDIR\bin\*.exe"
  RMDir "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share\quorrel"
  RMDir "$INSTDIR\share"
  Delete "$INSTDIR\quorrel.ico"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${CLAVE_DESINSTALAR}"
  DeleteRegKey HKCU "${CLAVE_PROGRAMA}"
SectionEnd
