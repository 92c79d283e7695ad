#pragma once
// Connects the host link's output side to the modules above it: while a
// firmware upgrade holds the front-panel and power-board serial lines, only
// its own frames reach them. Called by installServiceHooks; main thread.

void installHostLinkHooks();
