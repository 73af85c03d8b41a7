#pragma once

#include <QString>

namespace kova {

// The per-user file names; the mobile is used exactly as typed.
QString loader_file_name();                        // "kova_loader.json"
QString settings_file_name(const QString& mobile); // "kova_settings_" + M + ".json"
QString data_file_name(const QString& mobile);     // "kova_data_" + M + ".json"

// Where the per-user files live. With no data folder (the default) they are read at start-up
// from the application directory and written into the working directory; with one
// (`paths/data_dir`, set once at start-up) every one of them is read and written there.
void set_data_dir(const QString& dir);
QString data_dir(); // empty: none

// The data folder, else the working directory, joined with the name.
QString get_json_path(const QString& name);
// The file start-up reads: in the data folder, else the bare name, which a store takes
// relative to the application directory.
QString start_up_path(const QString& name);
// The folder of the order journals: the data folder, else the working directory.
QString journal_directory();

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
