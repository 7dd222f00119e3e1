// ZvShowFileInFileManager: shows a file in the desktop's file manager with the file selected
// (the freedesktop FileManager1 "ShowItems" call on the session bus); without such a file
// manager the file's folder opens. No command line is run. Main thread only.
#pragma once

#include <QString>

// False when neither the call nor opening the folder worked.
bool ZvShowFileInFileManager(const QString& path);
