#include "common/loading/deferred_jumps.hpp"

#if TARVO_DEFERRED_JUMPS

namespace {

// What the binder reads and writes for one function: the slot is the first
// member, the one its definition jumps through.
struct DeferredJump {
  void* address;
  const char* name;
  tarvo::common::DeferredLibrary* library;
};

}  // namespace

// Called by the binder below, with the caller's arguments kept aside. Two
// threads binding one function at once store the same address.
extern "C" __attribute__((visibility("hidden"), used)) void* tarvo_bind_deferred_jump(DeferredJump* jump) {
  void* address = jump->library->function(jump->name);
  __atomic_store_n(&jump->address, address, __ATOMIC_RELEASE);
  return address;
}

asm(R"(
    .pushsection .text
    .globl tarvo_deferred_jump_binder
    .hidden tarvo_deferred_jump_binder
    .type tarvo_deferred_jump_binder, @function
tarvo_deferred_jump_binder:
    # %r11 names the slot; the stack and every argument register are the
    # caller's, and are so again at the jump.
    push %rbp
    mov %rsp, %rbp
    sub $192, %rsp
    mov %rdi, 0(%rsp)
    mov %rsi, 8(%rsp)
    mov %rdx, 16(%rsp)
    mov %rcx, 24(%rsp)
    mov %r8, 32(%rsp)
    mov %r9, 40(%rsp)
    mov %rax, 48(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    movdqa %xmm4, 128(%rsp)
    movdqa %xmm5, 144(%rsp)
    movdqa %xmm6, 160(%rsp)
    movdqa %xmm7, 176(%rsp)
    mov %r11, %rdi
    call tarvo_bind_deferred_jump
    mov %rax, %r11
    mov 0(%rsp), %rdi
    mov 8(%rsp), %rsi
    mov 16(%rsp), %rdx
    mov 24(%rsp), %rcx
    mov 32(%rsp), %r8
    mov 40(%rsp), %r9
    mov 48(%rsp), %rax
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    movdqa 128(%rsp), %xmm4
    movdqa 144(%rsp), %xmm5
    movdqa 160(%rsp), %xmm6
    movdqa 176(%rsp), %xmm7
    leave
    jmp *%r11
    .size tarvo_deferred_jump_binder, . - tarvo_deferred_jump_binder
    .popsection
)");

#endif
