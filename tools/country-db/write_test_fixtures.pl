#!/usr/bin/perl
# Writes small MaxMind DBs for the unit tests of the country lookup and the database
# check, with the same writer as assets/Country.mmdb.
#
# Usage: write_test_fixtures.pl OUTPUT_DIR
#
#   asn.mmdb                   ASN-style records (no country) for the probe addresses
#   empty.mmdb                 an empty tree whose database_type says "Country"
#   country-names-only.mmdb    country maps with names but no iso_code
#   country-three-letter.mmdb  country/iso_code values that are not two letters
#   ipv4-country.mmdb          an IPv4-only country DB: a lower-case code, a record with
#                              only registered_country, and one with both
use strict;
use warnings;

use File::Spec;
use MaxMind::DB::Writer::Tree;

die "usage: $0 OUTPUT_DIR\n" unless @ARGV == 1;
my ($dir) = @ARGV;

my %types = (
    country                        => 'map',
    registered_country             => 'map',
    names                          => 'map',
    en                             => 'utf8_string',
    iso_code                       => 'utf8_string',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
);

# The addresses the database check probes, and more.
my @probe_networks = qw(
    1.1.1.0/24 8.8.8.0/24 9.9.9.0/24 114.114.114.0/24 223.5.5.0/24
    2001:4860::/32 2400:3200::/32 2606:4700::/32
);

sub write_db {
    my ( $name, $ip_version, $type, $entries ) = @_;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version            => $ip_version,
        record_size           => 24,
        database_type         => $type,
        languages             => ['en'],
        description           => { en => "Orvan test fixture $name" },
        map_key_type_callback => sub { $types{ $_[0] } // die "no type for key $_[0]\n" },
        alias_ipv6_to_ipv4    => ( $ip_version == 6 ? 1 : 0 ),
    );
    $tree->insert_network(@$_) for @$entries;
    my $path = File::Spec->catfile( $dir, $name );
    open my $fh, '>:raw', "$path.tmp" or die "cannot write $path.tmp: $!\n";
    $tree->write_tree($fh);
    close $fh or die "cannot write $path.tmp: $!\n";
    rename "$path.tmp", $path or die "cannot rename $path.tmp: $!\n";
}

write_db(
    'asn.mmdb', 6, 'GeoLite2-ASN',
    [   map {
            [   $_,
                {   autonomous_system_number       => 64496,
                    autonomous_system_organization => 'Example Networks',
                }
            ]
        } @probe_networks
    ]
);

write_db( 'empty.mmdb', 6, 'GeoLite2-Country', [] );

write_db( 'country-names-only.mmdb', 6, 'GeoLite2-Country',
    [ map { [ $_, { country => { names => { en => 'Somewhere' } } } ] } @probe_networks ] );

write_db( 'country-three-letter.mmdb', 6, 'GeoLite2-Country',
    [ map { [ $_, { country => { iso_code => 'CHN' } } ] } @probe_networks ] );

write_db(
    'ipv4-country.mmdb', 4, 'Test-Country',
    [   [ '8.8.8.0/24', { country => { iso_code => 'us' } } ],
        [ '1.1.1.0/24', { registered_country => { iso_code => 'AU' } } ],
        [   '114.114.114.0/24',
            {   country            => { iso_code => 'CN' },
                registered_country => { iso_code => 'JP' },
            }
        ],
    ]
);
