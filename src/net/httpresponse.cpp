/*
 * Holds at most one open descriptor for a file body: writeFile fills it, takeFile hands it over
 * with the duty to close it, and the destructor closes one nobody took.
 */
#include "net/httpresponse.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HttpResponse::~HttpResponse()
{
    if (m_file >= 0)
        ::close(m_file);
}

bool HttpResponse::writeFile(const QString &path)
{
    // Without blocking: a FIFO at the path must not hold the thread that answers.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // A second successful call replaces the first file, whose descriptor would otherwise leak.
    if (m_file >= 0)
        ::close(m_file);
    m_file = fd;
    m_fileSize = quint64(info.st_size);
    m_written = true;
    m_complete = true;
    return true;
}

int HttpResponse::takeFile()
{
    const int fd = m_file;
    m_file = -1;
    return fd;
}
