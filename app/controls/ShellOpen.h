#pragma once

#include <QString>

#include <functional>

// Asks the desktop to open a file with its default program. The desktop's answer is ignored: a file
// type without a program is not an error of ours.
void ShellOpen(const QString& path);

// Replaces what ShellOpen does (tests must never launch a real program); an empty handler restores
// the desktop's open.
void SetShellOpenHandler(std::function<void(const QString&)> handler);
