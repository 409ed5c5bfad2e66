/*
 * Registers an exit handler while the library loads; the handler sets an atomic flag, which
 * processExiting() reads from any thread.
 */
#include "common/process_exit.h"

#include <atomic>
#include <cstdlib>

namespace qr7cpu::optix {
namespace {

std::atomic<bool> g_exiting{false};

void markProcessExiting() { g_exiting.store(true, std::memory_order_release); }

__attribute__((constructor)) void registerExitHook() { std::atexit(markProcessExiting); }

}  // namespace

bool processExiting() { return g_exiting.load(std::memory_order_acquire); }

}  // namespace qr7cpu::optix
