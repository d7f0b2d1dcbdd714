// The server connection check: one full exchange with a dummy request.
// Touches no manager; safe on any thread.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include "kellicextreg/lic_http_client.h"

int kel_lic_reg_mgr::check_server_connection()
{
    lic_info_coll retrieval;
    retrieval.add_string("EndUserCompany", "DummyCompany");
    retrieval.add_integer("ALKI", 1);
    lic_info_coll additional;
    additional.add_string("HOSTNAME", "DummyHostname");
    additional.add_string("MACAddress", "DummyMacaddress");
    additional.add_string("IPAddress", "127.0.0.1");
    lic_info_coll application;
    application.add_coll("RetrievalData", retrieval);
    application.add_coll("AdditionalData", additional);
    lic_info_array data;
    data.add(application);
    lic_info_coll request;
    request.add_array("Data", data);

    // Any reply that can be read counts, whatever it says.
    lic_info_coll reply;
    lic_http_client client;
    return client.request(request, reply);
}
