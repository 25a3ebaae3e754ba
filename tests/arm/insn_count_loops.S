@ Loops of known length for the instruction counter's test: ARM_LOOPS passes
@ of a loop in ARM code, THUMB_LOOPS of one in Thumb code, then exit(0). The
@ entry is ARM code, or Thumb code with THUMB_START.
@
@   arm_loop:   3 x ARM_LOOPS + 1 instructions (the last conditional add fails
@               and still counts)
@   thumb_loop: 3 x THUMB_LOOPS + 1, a 16-bit and a 32-bit instruction mixed
@   _start:     9
    .syntax unified
    .arch armv7-a
    .text

#ifdef THUMB_START
    .thumb
    .thumb_func
#else
    .arm
#endif
    .global _start
    .type _start, %function
_start:
    movw r0, #:lower16:ARM_LOOPS
    movt r0, #:upper16:ARM_LOOPS
    bl arm_loop
    movw r0, #:lower16:THUMB_LOOPS
    movt r0, #:upper16:THUMB_LOOPS
    bl thumb_loop
    mov r0, #0
    mov r7, #1              @ exit
    svc #0
    .size _start, .-_start

    .arm
    .type arm_loop, %function
arm_loop:
1:  subs r0, r0, #1
    addne r1, r1, #1
    bne 1b
    bx lr
    .size arm_loop, .-arm_loop

    .thumb
    .thumb_func
    .type thumb_loop, %function
thumb_loop:
1:  subs r0, #1
    add.w r1, r1, #3
    bne 1b
    bx lr
    .size thumb_loop, .-thumb_loop
