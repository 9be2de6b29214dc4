; The demo catalogue's DOS game: a .COM program that greets the player and
; ends at the first key. Build: nasm -f bin -o TERVE.COM demo_hello.asm
        org 0x100

start:
        mov dx, greeting
        mov ah, 0x09            ; print a '$'-terminated line
        int 0x21
        xor ah, ah              ; wait for a key through the BIOS
        int 0x16
        mov dx, goodbye
        mov ah, 0x09
        int 0x21
        mov ax, 0x4c00          ; end with status 0
        int 0x21

; Code page 437: 0x84 is a-umlaut.
greeting:
        db "VNT Ruvva - Tervehdys", 13, 10, 13, 10
        db "Tervetuloa! T", 0x84, "m", 0x84, " pieni ohjelma on esittelypalvelun oma peli.", 13, 10
        db "Paina mit", 0x84, " tahansa n", 0x84, "pp", 0x84, "int", 0x84, " lopettaaksesi.", 13, 10, "$"
goodbye:
        db "N", 0x84, "kemiin!", 13, 10, "$"
