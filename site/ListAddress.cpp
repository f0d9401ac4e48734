/*
 * Decides whether the user's text can be a list address, and builds the warning shown otherwise,
 * ending with an example address.
 */
#include "site/ListAddress.h"

const char kExampleListAddress[] =
    "https://www.velmora.ru/vacancy/?query=%D0%B1%D1%83%D1%85%D0%B3%D0%B0%D0%BB%D1%82%D0%B5%D1%80";

bool LooksLikeListAddress(const QString& text) {
    return text.contains(QStringLiteral("://"));
}

QString ListAddressWarning() {
    return QStringLiteral("Задайте ссылку на страницу со списком вакансий!\nПример: ") +
           QString::fromUtf8(kExampleListAddress);
}
