// Sends one standard stream of the test process into a file while alive: what a program prints, read back.
#pragma once

#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

class StreamCapture
{
public:
    enum Mode { Replace, Append };

    StreamCapture(int fd, const QString &path, Mode mode = Replace) : m_fd(fd)
    {
        fflush(nullptr);
        m_saved = dup(fd);
        const int target = open(QFile::encodeName(path).constData(),
                                O_WRONLY | O_CREAT | (mode == Append ? O_APPEND : O_TRUNC), 0644);
        dup2(target, fd);
        close(target);
    }
    ~StreamCapture()
    {
        fflush(nullptr);
        dup2(m_saved, m_fd);
        close(m_saved);
    }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

private:
    int m_fd;
    int m_saved;
};
