; A tiny DOS program for the DOS start tests: mode 13h with the top half in
; colour 1 and the bottom half in colour 2; any key turns them into colours
; 4 and 14; Escape ends the program.
org 100h
    mov ax, 13h
    int 10h
    mov bl, 1
    mov bh, 2
draw:
    mov ax, 0A000h
    mov es, ax
    xor di, di
    mov al, bl
    mov cx, 32000
    rep stosb
    mov al, bh
    mov cx, 32000
    rep stosb
next:
    mov ah, 0
    int 16h
    cmp ah, 1
    je done
    mov bl, 4
    mov bh, 14
    jmp draw
done:
    mov ax, 3
    int 10h
    mov ax, 4C00h
    int 21h
