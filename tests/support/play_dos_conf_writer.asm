; A DOS game program that rewrites its own configuration: it writes the
; game folder's dosbox.conf, which DOS names DOSBOX~1.CON, from the bytes
; of "conf_payload.txt" (taken in when it is assembled) and ends.
org 100h
    mov ah, 3Ch
    xor cx, cx
    mov dx, name
    int 21h
    jc failed
    mov bx, ax
    mov ah, 40h
    mov cx, payload_end - payload
    mov dx, payload
    int 21h
    jc failed
    mov ah, 3Eh
    int 21h
    mov ax, 4C00h
    int 21h
failed:
    mov ax, 4C01h
    int 21h
name db "DOSBOX~1.CON", 0
payload:
    incbin "conf_payload.txt"
payload_end:
