#pragma once

#include <QString>

namespace kova {

// The per-user file names; the mobile is used exactly as typed.
QString loader_file_name();                        // "kova_loader.json"
QString settings_file_name(const QString& mobile); // "kova_settings_" + M + ".json"
QString data_file_name(const QString& mobile);     // "kova_data_" + M + ".json"

// The working directory joined with the name.
QString get_json_path(const QString& name);

// The application directory: where the executable is, unless set_application_dir chose another.
// Relative store names, and so the start-up loader and settings files, live there.
QString application_dir();
// Takes `dir` as the application directory from now on; empty: the executable's again. Test
// programs, which share one directory, each take a folder of their own.
void set_application_dir(const QString& dir);

// A mobile that holds a path separator or a NUL, or is made only of dots, could make a file
// name reach outside its directory: such a user gets no files at all.
bool mobile_is_safe_for_file_names(const QString& mobile);

} // namespace kova
