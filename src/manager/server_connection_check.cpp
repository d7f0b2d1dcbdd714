// The server connection check: one full exchange with a dummy request.
// Touches no manager; safe on any thread.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_http_client.h"

int kel_lic_reg_mgr::check_server_connection()
{
    lic_info_coll retrieval;
    retrieval.add_string(kel_lic_field::company, "DummyCompany");
    retrieval.add_integer(kel_lic_field::alki, 1);
    lic_info_coll additional;
    additional.add_string(kel_lic_field::hostname, "DummyHostname");
    additional.add_string(kel_lic_field::mac_address, "DummyMacaddress");
    additional.add_string(kel_lic_field::ip_address, "127.0.0.1");
    lic_info_coll application;
    application.add_coll("RetrievalData", retrieval);
    application.add_coll("AdditionalData", additional);
    lic_info_array data;
    data.add(application);
    lic_info_coll request;
    request.add_array(kel_lic_field::data, data);

    // Any reply that can be read counts, whatever it says.
    lic_info_coll reply;
    lic_http_client client;
    return client.request(request, reply);
}
