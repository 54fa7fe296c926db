/*
 * Builds os-kind BackupErrors from a raw errno, or from a std::error_code by its numeric value.
 */
#include "tools/backup/backup_error.h"

#include "platform/os_error.h"

namespace tools::backup {

BackupError os_error(int error_number) {
    return {BackupErrorKind::os, platform::os_error_text(error_number)};
}

BackupError os_error(const std::error_code& error) { return os_error(error.value()); }

}  // namespace tools::backup
