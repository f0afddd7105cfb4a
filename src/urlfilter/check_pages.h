// The pages that answer a refusal of the content check and of the
// posted-content check, taken from the process's templates (the alternative
// set when the transaction asks for it and that set is loaded) and built
// into the message as the synthetic response.
#pragma once

namespace Vantle {

class CScanServices;
class CHttpScanDataBase;

// The content-check page with "%URL%" filled in by the escaped transaction
// URL, handed over as component 512. An empty page is still handed over.
bool DeliverContentCheckPage(const CScanServices& a_services, CHttpScanDataBase& a_message);

// The form-data page as loaded, handed over as component 8.
bool DeliverFormDataPage(const CScanServices& a_services, CHttpScanDataBase& a_message);

}  // namespace Vantle
