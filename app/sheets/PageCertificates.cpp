/*
 * Decides what a web page does when its certificate is reported as faulty. One handler per page
 * sorts the errors: an unknown authority gets a second check of the whole chain for the page's
 * host, and the rest are refused at once. Each reported error ends in exactly one accept or
 * reject.
 */
#include "app/sheets/PageCertificates.h"

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <string>
#include <vector>

#include "runtime/http/ServerCertificateCheck.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// The page is also the context of the connection, so the handler goes away with the page. A null
// page is ignored.
void trustCoreAuthorities(QWebEnginePage* page) {
    if (page == nullptr)
        return;
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [](const QWebEngineCertificateError& reported) {
                         // The signal hands over a const reference, while accepting and rejecting
                         // need an object that can be changed.
                         QWebEngineCertificateError error = reported;
                         const QString host = error.url().host();
                         bool trusted = false;
                         // An expired certificate or a wrong host name never reaches the chain
                         // check: it leaves trusted false and falls through to the refusal.
                         if (error.type() ==
                                 QWebEngineCertificateError::CertificateAuthorityInvalid &&
                             error.isOverridable()) {
                             std::vector<std::string> chain;
                             for (const QSslCertificate& certificate : error.certificateChain())
                                 chain.push_back(certificate.toDer().toStdString());
                             trusted = ServerCertificateCheck::verifiesForHost(
                                 chain, host.toStdString());
                         }
                         if (trusted) {
                             error.acceptCertificate();
                             return;
                         }
                         QUENDA_LOG(2, "A page's certificate for %s was refused (error %d)",
                                    host.left(200).toUtf8().constData(),
                                    static_cast<int>(error.type()));
                         error.rejectCertificate();
                     });
}

}  // namespace quenda::app
