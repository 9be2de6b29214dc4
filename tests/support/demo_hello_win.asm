; The demo catalogue's Windows program: a 32-bit console program that greets
; the player and ends when Enter is pressed. The PE headers are written out
; here, so nasm alone makes it: nasm -f bin -o PELI.EXE demo_hello_win.asm
        bits 32

IMAGE_BASE  equ 0x400000
SECTION_RVA equ 0x1000
FILE_ALIGN  equ 0x200
PAGE        equ 0x1000
STD_INPUT   equ -10
STD_OUTPUT  equ -11

; Where a label of the code section lies once the image is loaded.
%define RVA(label) ((label) - code + SECTION_RVA)
%define VA(label) (IMAGE_BASE + RVA(label))

dos_header:
        dw "MZ"
        times 0x3a db 0
        dd pe_header                    ; where the PE header starts

pe_header:
        db "PE", 0, 0
        dw 0x014c                       ; i386
        dw 1                            ; one section
        dd 0                            ; no time stamp
        dd 0, 0                         ; no symbols
        dw optional_end - optional_header
        dw 0x0103                       ; executable, no relocations, 32-bit

optional_header:
        dw 0x010b                       ; PE32
        db 0, 0
        dd code_file_end - code         ; size of code
        dd 0, 0
        dd RVA(entry)
        dd SECTION_RVA                  ; base of code
        dd SECTION_RVA                  ; base of data
        dd IMAGE_BASE
        dd PAGE                         ; section alignment
        dd FILE_ALIGN
        dw 4, 0                         ; operating system version
        dw 0, 0                         ; image version
        dw 4, 0                         ; subsystem version
        dd 0
        dd SECTION_RVA + ((code_end - code + PAGE - 1) / PAGE) * PAGE
        dd code                         ; size of the headers
        dd 0                            ; no checksum
        dw 3                            ; console subsystem
        dw 0                            ; loaded at its base only
        dd 0x100000, 0x1000             ; stack reserve, commit
        dd 0x100000, 0x1000             ; heap reserve, commit
        dd 0
        dd 16                           ; data directories
        dd 0, 0                         ; exports
        dd RVA(imports), imports_end - imports
        times 10 dd 0, 0                ; resources .. bound imports
        dd RVA(iat), iat_end - iat      ; import address table
        times 3 dd 0, 0                 ; delay imports .. reserved
optional_end:

        db ".text", 0, 0, 0
        dd code_end - code              ; size in memory
        dd SECTION_RVA
        dd code_file_end - code         ; size in the file
        dd code                         ; where it starts in the file
        dd 0, 0
        dw 0, 0
        dd 0xe0000060                   ; code and data: read, write, run

        align FILE_ALIGN, db 0
code:
entry:
        push STD_OUTPUT
        call [VA(GetStdHandle)]
        push 0                          ; not overlapped
        push VA(count)
        push greeting_end - greeting
        push VA(greeting)
        push eax
        call [VA(WriteFile)]
        push STD_INPUT
        call [VA(GetStdHandle)]
        push 0
        push VA(count)
        push line_end - line
        push VA(line)
        push eax
        call [VA(ReadFile)]             ; returns once Enter ends the line
        push 0
        call [VA(ExitProcess)]

; Plain ASCII: the console's code page is not known here.
greeting:
        db "VNT Ruvva - esittelypeli", 13, 10, 13, 10
        db "Tervetuloa! Tama pieni ohjelma on esittelypalvelun oma peli.", 13, 10
        db "Lopeta painamalla Enter.", 13, 10
greeting_end:

        align 4, db 0
count:  dd 0
line:   times 64 db 0
line_end:

imports:
        dd RVA(lookup), 0, 0, RVA(dll_name), RVA(iat)
        dd 0, 0, 0, 0, 0
imports_end:

lookup:
        dd RVA(name_GetStdHandle), RVA(name_WriteFile), RVA(name_ReadFile), RVA(name_ExitProcess), 0
iat:
GetStdHandle:   dd RVA(name_GetStdHandle)
WriteFile:      dd RVA(name_WriteFile)
ReadFile:       dd RVA(name_ReadFile)
ExitProcess:    dd RVA(name_ExitProcess)
                dd 0
iat_end:

name_GetStdHandle:
        dw 0
        db "GetStdHandle", 0
        align 2, db 0
name_WriteFile:
        dw 0
        db "WriteFile", 0
        align 2, db 0
name_ReadFile:
        dw 0
        db "ReadFile", 0
        align 2, db 0
name_ExitProcess:
        dw 0
        db "ExitProcess", 0
        align 2, db 0
dll_name:
        db "KERNEL32.dll", 0
code_end:
        align FILE_ALIGN, db 0
code_file_end:
