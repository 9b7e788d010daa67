/*
 * Keeps the home folder to one running program through a lock file inside it. acquire creates the
 * folder and tries the lock; on failure it fills message and taken, naming the holder's process
 * and host when the lock file gives them.
 */
#include "shell/instancelock.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace varid {

InstanceLock::InstanceLock(const QString& home)
    : home_(home), lock_(QDir(home).filePath(u"varid.lock"_s))
{
}

bool InstanceLock::acquire()
{
    QDir().mkpath(home_);
    const LockFile::Result r = lock_.tryLock();
    if (r == LockFile::Result::Held)
        return true;
    qint64 pid = 0;
    QString host;
    taken_ = r == LockFile::Result::Taken;
    if (r == LockFile::Result::Taken && lock_.holder(pid, host))
        message_ = u"Varid уже работает с папкой %1: процесс %2 на %3"_s.arg(home_).arg(pid).arg(host);
    else if (r == LockFile::Result::Taken)
        message_ = u"Varid уже работает с папкой %1"_s.arg(home_);
    else
        message_ = u"Varid не может занять папку %1 (varid.lock: %2)"_s.arg(home_, lock_.errorString());
    return false;
}

} // namespace varid
