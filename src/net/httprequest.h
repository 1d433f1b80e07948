// One request as the listener hands it to the request handler.
#pragma once

#include <QByteArray>
#include <QString>

struct HttpRequest
{
    QByteArray method;
    // Already percent-decoded, without the query.
    QByteArray path;
    // What a page's script must name to reach this server again: "address" or "address:port".
    QString serverAuthority;
};
